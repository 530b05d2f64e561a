// The object factory of the tools library.
#include "tools/IGlobalTools.h"

#include "tools/CLog.h"
#include "tools/CLogEx.h"
#include "tools/CMbimDeviceEx.h"
#include "tools/CNembParser.h"
#include "tools/CSerial.h"
#include "tools/CThreadPools.h"
#include "tools/CThreadQueue.h"
#include "tools/ToolAlloc.h"

#include <new>

int GetToolObject(const GUID& iid, void** object)
{
    // A null out-pointer is refused before any object is made, so nothing is created that the
    // caller could not receive.
    if (object == nullptr)
        return 0;

    void* made = nullptr;
    // Each branch casts to the interface pointer before storing it as void*, so a caller that
    // casts *object back to that interface gets the right address even when the class has other
    // bases.
    if (IsEqualGUID(iid, IID_IDeviceMsg)) {
        made = static_cast<IGlobalTools::IDeviceMsg*>(NewZeroFilled<CSerial>());
    } else if (IsEqualGUID(iid, IID_ILog)) {
        made = static_cast<IGlobalTools::ILog*>(CLog::GetInstance());
    } else if (IsEqualGUID(iid, IID_IMbimChannel)) {
        made = static_cast<IGlobalTools::IMbimChannel*>(NewZeroFilled<CMbimDeviceEx>());
    } else if (IsEqualGUID(iid, IID_IAtParser)) {
        made = static_cast<IGlobalTools::IAtParser*>(new (std::nothrow) CNembParser());
    } else if (IsEqualGUID(iid, IID_ILogEx)) {
        made = static_cast<IGlobalTools::ILogEx*>(new (std::nothrow) CLogEx());
    } else if (IsEqualGUID(iid, IID_IThreadQueue)) {
        made = static_cast<IGlobalTools::IThreadQueue*>(NewZeroFilled<CThreadQueue>());
    } else if (IsEqualGUID(iid, IID_IThreadPools)) {
        made = static_cast<IGlobalTools::IThreadPools*>(NewZeroFilled<CThreadPools>());
    }

    // An unknown interface ID, or a maker that returned null, leaves made null: 0 is returned and
    // *object is left as it was.
    if (made == nullptr)
        return 0;
    *object = made;
    return 1;
}
