# OpenMP for the plug-in. On MinGW the runtime is linked in statically with plain -fopenmp:
# the imported target would bring back a dependency on libgomp-1.dll.
if(MINGW)
  add_library(tenvik_openmp INTERFACE)
  target_compile_options(tenvik_openmp INTERFACE -fopenmp)
  target_link_options(tenvik_openmp INTERFACE -fopenmp)
else()
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  add_library(tenvik_openmp INTERFACE)
  target_link_libraries(tenvik_openmp INTERFACE OpenMP::OpenMP_CXX)
endif()
