# The WebAssembly system of cmake/wasm32-wasi.cmake: a WASI module, no shared
# libraries.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
