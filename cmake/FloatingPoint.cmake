# Every product is rounded before it is added and every sum runs in its written order, on every
# target of the build: no contraction into fused multiply-add, no fast-math.
if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off -fno-fast-math)
endif()
