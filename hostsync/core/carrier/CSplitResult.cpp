/*
 * Keeps the parts and their count in step: Append adds one to each, and Clear empties both.
 */
#include "hostsync/core/carrier/CSplitResult.h"

CSplitResult::CSplitResult() : m_count(0) {}

CSplitResult::~CSplitResult()
{
    Clear();
}

void CSplitResult::Clear()
{
    m_parts.clear();
    m_count = 0;
}

void CSplitResult::Append(const std::string& part)
{
    m_parts.push_back(part);
    ++m_count;
}
