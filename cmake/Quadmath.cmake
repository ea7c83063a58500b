# TAVREL_HAVE_QUADMATH: whether GCC's libquadmath (binary128) links, for the references of the
# tests and of the accuracy program. Only they use it; the library never does.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LIBRARIES quadmath)
check_cxx_source_compiles("#include <quadmath.h>
int main() { return expq(static_cast<__float128>(1)) > 3; }" TAVREL_HAVE_QUADMATH)
unset(CMAKE_REQUIRED_LIBRARIES)
