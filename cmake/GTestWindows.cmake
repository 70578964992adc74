# GoogleTest built from Debian's sources with the cross compiler.
set(GTEST_SRC /usr/src/googletest/googletest)
add_library(gtest_win STATIC ${GTEST_SRC}/src/gtest-all.cc)
target_include_directories(gtest_win PUBLIC ${GTEST_SRC}/include PRIVATE ${GTEST_SRC})
add_library(gtest_main_win STATIC ${GTEST_SRC}/src/gtest_main.cc)
target_link_libraries(gtest_main_win PUBLIC gtest_win)
add_library(GTest::gtest ALIAS gtest_win)
add_library(GTest::gtest_main ALIAS gtest_main_win)
