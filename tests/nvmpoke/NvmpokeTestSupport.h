// Helpers of the serial channel and Nvmpoke tests: files beside the test program, the Portvane
// stand-in in the places the programs look for it, and the simulated modem port.
#pragma once

#include <string>
#include <vector>

namespace nvtest {

// The modem answers on COM22; the programs talk to COM21 (fixture "serialmodem").
extern const char kModemPort[];

std::string ProgramFolder();          // with its trailing backslash
std::string ProgramName();            // "x.exe"
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ReadLines(const std::string& path);  // without line ends

// Portvane copied into `folder` (made with its parents), scripted with `exitCode` and, when
// `port` is not empty, making the modem's port appear on "on" from its `appearOn`-th "on" run;
// any earlier call record removed. Returns the copy's path.
std::string InstallPortvane(const std::string& folder, int exitCode, const std::string& port,
                            int appearOn = 1);
// Removes the copy and its files from `folder`.
void RemovePortvane(const std::string& folder);
// The command lines the copy in `folder` was started with, in order.
std::vector<std::string> PortvaneCalls(const std::string& folder);

// The Windows firmware folder where the maintenance programs look first.
std::string FirmwarePortvaneFolder();

// The modem's AT port as a Ports device on COM21 (any earlier simulated one removed first).
void PlugModemPort();
void UnplugModemPort();

} // namespace nvtest
