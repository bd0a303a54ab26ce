// The window framework's test program. A helper role, chosen by the
// first argument:
//   --tick-list-at DPI   the tick list window at that display scale,
//                        checked and saved (the prefix's DPI is set first)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

int ShowTickListAtScale(int dpi);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--tick-list-at") == 0)
        return ShowTickListAtScale(std::atoi(argv[2]));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
