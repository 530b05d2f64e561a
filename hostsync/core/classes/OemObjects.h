// The concrete OEM objects: three module models for each customer. The R450 and R470 classes are
// registered by class name; the R430 classes are not.
#pragma once

#include "hostsync/core/classes/COemObj.h"

class CR470CarvellObj : public CCarvellObj {
public:
    void SetModuleConfig() override;
};
class CR450CarvellObj : public CCarvellObj {
public:
    void SetModuleConfig() override;
};
class CR430CarvellObj : public CCarvellObj {
public:
    void SetModuleConfig() override;
};

class CR470SlatebookObj : public CSlatebookObj {
public:
    void SetModuleConfig() override;
};
class CR450SlatebookObj : public CSlatebookObj {
public:
    void SetModuleConfig() override;
};
class CR430SlatebookObj : public CSlatebookObj {
public:
    void SetModuleConfig() override;
};

class CR470BraskObj : public CBraskObj {
public:
    void SetModuleConfig() override;
};
class CR450BraskObj : public CBraskObj {
public:
    void SetModuleConfig() override;
};
class CR430BraskObj : public CBraskObj {
public:
    void SetModuleConfig() override;
};

class CR470OakumObj : public COakumObj {
public:
    void SetModuleConfig() override;   // the delayed entry
};
class CR450OakumObj : public COakumObj {
public:
    void SetModuleConfig() override;   // the entry with the R450 table writers
};
class CR430OakumObj : public COakumObj {
public:
    void SetModuleConfig() override;
};
