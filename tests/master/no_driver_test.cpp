// The master library loaded where its driver cannot be bound: it says so in
// its message box, and every export that needs the driver refuses with
// DOV_ERR_NO_DRIVER instead of calling through an empty table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace {

std::string library_path;
void *library = nullptr;
std::string shown;  // what went to standard error while the library loaded

template <typename Function>
Function *Export(const char *name) {
    return reinterpret_cast<Function *>(platform::find_symbol(library, name));
}

TEST(NoDriver, LoadingShowsTheDriverLoadErrorBox) {
    ASSERT_NE(library, nullptr) << library_path;
    EXPECT_NE(shown.find("Driver Load Error !!"), std::string::npos) << shown;
}

TEST(NoDriver, ExportsRefuseWithoutCallingTheDriver) {
    ASSERT_NE(library, nullptr);
    using Version = float DOV_CALL();
    using ByBoard = uint16_t DOV_CALL(uint8_t);
    using InitPort = uint16_t DOV_CALL(uint8_t, uint8_t, uint8_t *);
    using InitMaster = uint16_t DOV_CALL(uint8_t *, uint8_t *, uint16_t);
    using ByPort = uint16_t DOV_CALL(uint8_t *);
    using SendSync = uint16_t DOV_CALL(uint8_t *, uint32_t, uint32_t);

    EXPECT_EQ(Export<Version>("DOV_GetVersion")(), 1.2f);
    uint8_t pa[2] = {0xEE, 0xEE};
    uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    EXPECT_EQ(Export<ByBoard>("DOV_ActiveBoard")(0), DOV_ERR_NO_DRIVER);
    EXPECT_EQ(Export<InitPort>("DOV_InitPort")(0, 1, pa), DOV_ERR_NO_DRIVER);
    EXPECT_EQ(pa[0], 0xEE);
    pa[0] = 0;
    pa[1] = 1;
    EXPECT_EQ(Export<InitMaster>("DOV_InitMaster")(pa, config, 100), DOV_ERR_NO_DRIVER);
    EXPECT_EQ(Export<SendSync>("DOV_SendSYNC")(pa, 0x80, 10), DOV_ERR_NO_DRIVER);
    EXPECT_EQ(Export<ByPort>("DOV_ShutdownMaster")(pa), DOV_ERR_NO_DRIVER);
    EXPECT_EQ(Export<ByBoard>("DOV_CloseBoard")(0), DOV_ERR_NO_DRIVER);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stdout, "usage: no_driver_tests <master library> [capture file]\n");
        return 2;
    }
    library_path = argv[1];
    // Cases that run at the same time capture into files of their own.
    const std::string capture = argc > 2 ? argv[2] : "no_driver_stderr.txt";
    if (std::freopen(capture.c_str(), "w", stderr) == nullptr) return 2;
    library = platform::open_library(library_path.c_str());
    // Where the library binds its driver on first use (Windows), the box
    // comes with the first export that needs the driver.
    using ByBoard = uint16_t DOV_CALL(uint8_t);
    if (library != nullptr && Export<ByBoard>("DOV_ActiveBoard") != nullptr) Export<ByBoard>("DOV_ActiveBoard")(0);
    std::fflush(stderr);
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    shown = text.str();
    return RUN_ALL_TESTS();
}
