// The main of test programs that make shell links or use other COM objects
// on their main thread: COM is ready before the first test runs.
#include <gtest/gtest.h>

#include <objbase.h>

int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
