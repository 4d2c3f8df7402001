/* A program on the simulated board: the master's exports and the driver's
 * simulation, compiled with the flags of pkg-config's tarnvik and zandrel. */
#include <stdio.h>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/sim_device.h>

int main(void) {
    ZSim_Reset();
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    if (ZSim_AddDevice(ZSim_PortBus(0, 1), 5, &options) == 0) return 1;
    uint8_t pa[2];
    uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    if (DOV_ActiveBoard(0) || DOV_InitPort(0, 1, pa) || DOV_InitMaster(pa, config, 500)) return 2;
    uint16_t code = DOV_AddNode(pa, 5);
    DOV_Msg response;
    uint32_t size = 0;
    if (code == 0) code = DOV_SDOReadData(pa, 5, 0x1018, 4, &response, &size, 0);
    printf("serial number of node 5: 0x%02X%02X%02X%02X\n", response.Data[7], response.Data[6], response.Data[5],
           response.Data[4]);
    DOV_CloseBoard(0);
    return code;
}
