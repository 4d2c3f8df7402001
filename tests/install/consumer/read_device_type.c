/* A master on the simulated board reads the device type of a simulated node. */
#include <stdio.h>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/sim_device.h>

int main(void) {
    uint8_t pa[2];
    uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    if (DOV_ActiveBoard(0) != 0 || DOV_InitPort(0, 1, pa) != 0 || DOV_InitMaster(pa, config, 500) != 0) return 1;
    const uint32_t device = ZSim_AddDevice(ZSim_PortBus(0, 1), 5, NULL);
    DOV_Msg response;
    uint32_t size = 0;
    int failed = DOV_AddNode(pa, 5) != 0 || DOV_SDOReadData(pa, 5, 0x1000, 0, &response, &size, 0) != 0;
    if (!failed) {
        const unsigned type = response.Data[4] | response.Data[5] << 8 | response.Data[6] << 16 |
                              (unsigned)response.Data[7] << 24;
        printf("Tarnvik %.1f: node 5 has device type 0x%08X\n", DOV_GetVersion(), type);
    }
    ZSim_RemoveDevice(device);
    DOV_ShutdownMaster(pa);
    DOV_CloseBoard(0);
    return failed;
}
