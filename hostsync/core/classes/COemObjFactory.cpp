/*
 * Makes an OEM object through the registry and casts its untyped result back to COemObj.
 */
#include "hostsync/core/classes/COemObjFactory.h"

#include "hostsync/core/classes/CObjectRegistry.h"

COemObj* COemObjFactory::CreateOemObj(std::string name)
{
    return static_cast<COemObj*>(CObjectRegistry::GetInstance().CreateObject(std::move(name), ObjectKind::OemObject));
}
