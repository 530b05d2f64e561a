// Runs one package update the way the work thread does, from the folder this program was copied
// into: packet_update_driver <package path>. Exit code: 1 when the package is still held by
// another process, else 100 + 10 x FirmwarePacketUpdate + DeleteUmdfFlz.
#include <windows.h>

#include "CGlobalEnv.h"
#include "CPacketUpdate.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    CGlobalEnv::GetInstance();
    CPacketUpdate update(argv[1]);
    if (!update.TryOpenFile())
        return 1;
    update.CheckPreConfigData();
    int firmware = update.FirmwarePacketUpdate();
    update.DeletePreBkPath();
    bool deleted = update.DeleteUmdfFlz();
    return 100 + 10 * firmware + (deleted ? 1 : 0);
}
