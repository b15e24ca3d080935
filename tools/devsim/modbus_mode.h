#pragma once

// cantrel-devsim --modbus: a Modbus TCP server with 64 coils, for tests and
// dry runs of relays on the network.
int runModbusMode(int argc, char** argv);
extern const char* const ModbusUsage;
