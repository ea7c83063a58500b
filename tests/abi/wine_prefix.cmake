# Makes the Wine prefix PREFIX ready for the Windows tests, with WINE and WINESERVER. A new prefix
# is created beside it and moved into place once Wine has finished with it (the registry is written
# when the server exits), so that an interrupted creation never leaves a half-made prefix, which
# Wine would take as complete. An existing prefix is started once, which updates it if Wine changed.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY ${PREFIX})
  set(scratch ${PREFIX}.new)
  file(REMOVE_RECURSE ${scratch})
  set(ENV{WINEPREFIX} ${scratch})
  execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wineboot could not create the Wine prefix ${scratch}: ${rc}")
  endif()
  execute_process(COMMAND ${WINESERVER} -w)
  file(RENAME ${scratch} ${PREFIX})
  message(STATUS "created the Wine prefix ${PREFIX}")
endif()

set(ENV{WINEPREFIX} ${PREFIX})
execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot failed in the Wine prefix ${PREFIX}: ${rc}; remove it to start again")
endif()
