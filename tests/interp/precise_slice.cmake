# Appended to tests/interp/CMakeLists.txt once the interpreter is on main:
# vx_test(precise_slice SOURCES precise_slice_test.cpp)
