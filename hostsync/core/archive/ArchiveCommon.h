// Front-operation helpers that the archive reader and the writer share: each keeps its own last
// result, so the helpers take it by reference.
#pragma once

#include <algorithm>
#include <cstring>

#include "hostsync/core/archive/ArchiveHandle.h"

// Stores a front operation's result as the unit's last result and gives it back.
inline unsigned RecordArchiveResult(unsigned& last, unsigned code)
{
    last = code;
    return code;
}

// Wraps a newly opened or created object in a handle of the given kind; when result is not ARC_OK
// the object is freed and no handle is given.
template <class T>
ArchiveHandle* WrapArchiveObject(T* object, int kind, unsigned result, unsigned& last)
{
    RecordArchiveResult(last, result);
    if (result != ARC_OK) {
        delete object;
        return nullptr;
    }
    return new ArchiveHandle{kind, object};
}

// Checks a handle against the kind expected; on success gives its object, otherwise null with the
// failure in result (and as the last result).
template <class T>
T* ArchiveObjectOf(ArchiveHandle* handle, int kind, unsigned* result, unsigned& last)
{
    if (!handle) {
        *result = RecordArchiveResult(last, ARC_E_ARGS);
        return nullptr;
    }
    if (handle->kind != kind || !handle->object) {
        *result = RecordArchiveResult(last, ARC_E_MIXED);
        return nullptr;
    }
    *result = ARC_OK;
    return static_cast<T*>(handle->object);
}

// Copies a result text into the caller's buffer, cut to fit and always terminated when the buffer
// has room; gives the full length of the text.
inline unsigned CopyArchiveResultText(const char* text, char* buffer, unsigned size)
{
    size_t length = strlen(text);
    if (buffer && size > 0) {
        size_t n = std::min<size_t>(length, size - 1);
        memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return static_cast<unsigned>(length);
}
