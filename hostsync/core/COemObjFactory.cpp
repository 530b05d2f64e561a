#include "COemObjFactory.h"

#include "CObjectRegistry.h"

COemObj* COemObjFactory::CreateOemObj(std::string name)
{
    return static_cast<COemObj*>(CObjectRegistry::GetInstance().CreateObject(std::move(name), ObjectKind::OemObject));
}
