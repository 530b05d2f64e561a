/*
 * Keeps a process-wide table from names to object creators, each tagged with a kind. A
 * CObjectRegistrar object registers an entry when it is constructed. CreateObject builds an object
 * only when the name is known, the kinds match and a creator is set.
 */
#include "hostsync/core/classes/CObjectRegistry.h"

CObjectRegistry& CObjectRegistry::GetInstance()
{
    // The function-local static is built on first use, so registrars that run during static
    // initialization still find the table.
    static CObjectRegistry registry;
    return registry;
}

void CObjectRegistry::RegisterCreator(std::string name, ObjectCreator creator, ObjectKind kind)
{
    m_creators.emplace(std::move(name), Entry{creator, kind});
}

void* CObjectRegistry::CreateObject(std::string name, ObjectKind kind) const
{
    auto found = m_creators.find(name);
    // A kind that does not match yields null, the same as an unknown name.
    if (found == m_creators.end() || found->second.kind != kind || found->second.creator == nullptr)
        return nullptr;
    return found->second.creator();
}

bool CObjectRegistry::GetKind(const std::string& name, ObjectKind& kind) const
{
    auto found = m_creators.find(name);
    if (found == m_creators.end())
        return false;
    kind = found->second.kind;
    return true;
}

std::vector<std::pair<std::string, ObjectKind>> CObjectRegistry::GetEntries() const
{
    std::vector<std::pair<std::string, ObjectKind>> entries;
    for (const auto& item : m_creators)
        entries.emplace_back(item.first, item.second.kind);
    return entries;
}

CObjectRegistrar::CObjectRegistrar(std::string name, ObjectCreator creator, ObjectKind kind)
{
    CObjectRegistry::GetInstance().RegisterCreator(std::move(name), creator, kind);
}
