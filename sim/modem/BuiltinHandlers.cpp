// The modem's stateful commands. Each handler keeps its state in files of its own in the state
// folder (SimStore), so it survives across processes like the rest of the modem.
// Add a family of commands by registering its handlers here, keyed by command prefix, e.g.
//   RegisterCommandHandler("AT+XYZ=", &HandleXyzSet);
#include "sim/modem/ModemEngine.h"
#include "sim/modem/SarTables.h"

namespace hssim {

void RegisterBuiltinHandlers()
{
    RegisterSarTableHandlers();
}

}  // namespace hssim
