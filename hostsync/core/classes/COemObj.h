// OEM objects: one per customer and module model. An OEM object's one operation runs the
// configuration entry that fits its model.
#pragma once

class COemObj {
public:
    virtual ~COemObj() {}
    virtual void SetModuleConfig() = 0;
};

// Customer bases; each is still abstract.
class CCarvellObj : public COemObj {};
class CSlatebookObj : public COemObj {};
class CBraskObj : public COemObj {};
class COakumObj : public COemObj {};
class CGennricObj : public COemObj {};
