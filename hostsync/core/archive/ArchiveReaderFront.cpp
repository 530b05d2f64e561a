/*
 * Wraps CArchiveReader in plain functions reached through an ArchiveHandle. An open makes a
 * reader, runs one of its open methods and wraps the reader in a reader-kind handle. Each
 * operation on a handle first checks it with ReaderOf, then runs the reader's method under
 * RunGuarded, which turns a failed allocation into ARC_E_NOMEMORY. Outcomes go through SetLast
 * into one last result and cause shared by all readers in the process, which GetReaderResultText
 * and GetReaderResultCause read back.
 */
#include "hostsync/core/archive/ArchiveReaderFront.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "hostsync/core/archive/ArchiveCommon.h"

namespace {

unsigned g_readerLastResult = ARC_OK;
char g_readerLastCause[192] = {};   // the cause named with the last result, empty for none

// The cause is dropped on success, so a cause left by an earlier failure never sticks to ARC_OK.
// snprintf cuts a longer cause to 191 characters.
unsigned SetLast(unsigned code, const char* cause = "")
{
    snprintf(g_readerLastCause, sizeof g_readerLastCause, "%s", code == ARC_OK ? "" : cause);
    return RecordArchiveResult(g_readerLastResult, code);
}


// Runs an operation of a reader; its result (with the reader's cause when `withCause`) becomes
// the last result. An allocation that fails inside ends the operation, never the process.
template <class Operation>
unsigned RunGuarded(CArchiveReader* reader, bool withCause, Operation operation)
{
    try {
        // Cleared first so that a cause left by this reader's previous operation is not reported
        // with this one's result.
        reader->ClearCause();
        unsigned result = operation();
        // Operations that pass false record no cause, so GetReaderResultCause gives empty text
        // after them even when they fail.
        return SetLast(result, withCause ? reader->Cause().c_str() : "");
    } catch (const std::bad_alloc&) {
        return SetLast(ARC_E_NOMEMORY);
    } catch (const std::length_error&) {
        return SetLast(ARC_E_NOMEMORY);
    }
}

// Makes a reader and opens it with `open`; the handle, or null with the failure as the last result.
template <class Open>
ArchiveHandle* OpenGuarded(const char* password, CArchiveReader::StopCheck stop, void* context, Open open)
{
    CArchiveReader* reader = nullptr;
    try {
        reader = new CArchiveReader(password);
        reader->SetStopCheck(stop, context);
        unsigned result = open(reader);
        // The cause is recorded before wrapping, because a failed open makes WrapArchiveObject
        // delete the reader, after which Cause() could no longer be read.
        SetLast(result, reader->Cause().c_str());
        ArchiveHandle* handle = WrapArchiveObject(reader, ARCHIVE_KIND_READER, result, g_readerLastResult);
        reader = nullptr;   // wrapped, or freed by a failed open
        return handle;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached only after an exception. The reader is still set when the throw came from
    // SetStopCheck, the open or the handle's allocation, and it is null when new itself failed.
    delete reader;
    SetLast(ARC_E_NOMEMORY);
    return nullptr;
}

// Checks a handle; on success gives its reader.
CArchiveReader* ReaderOf(ArchiveHandle* handle, unsigned* result)
{
    unsigned code = ARC_OK;
    // ArchiveObjectOf records a failure in the last result only; SetLast also clears any cause
    // left by an earlier call.
    CArchiveReader* reader = ArchiveObjectOf<CArchiveReader>(handle, ARCHIVE_KIND_READER, &code, g_readerLastResult);
    if (!reader)
        SetLast(code);
    *result = code;
    return reader;
}

} // namespace

ArchiveHandle* OpenArchiveFile(const char* path, const char* password)
{
    return OpenGuarded(password, nullptr, nullptr, [&](CArchiveReader* reader) { return reader->OpenFile(path); });
}

ArchiveHandle* OpenArchiveFileStoppable(const char* path, const char* password, CArchiveReader::StopCheck stop,
                                        void* context)
{
    return OpenGuarded(password, stop, context, [&](CArchiveReader* reader) { return reader->OpenFile(path); });
}

ArchiveHandle* OpenArchiveHandle(HANDLE file, const char* password)
{
    return OpenGuarded(password, nullptr, nullptr, [&](CArchiveReader* reader) { return reader->OpenHandle(file); });
}

ArchiveHandle* OpenArchiveHandleStoppable(HANDLE file, const char* password, CArchiveReader::StopCheck stop,
                                          void* context)
{
    return OpenGuarded(password, stop, context, [&](CArchiveReader* reader) { return reader->OpenHandle(file); });
}

ArchiveHandle* OpenArchiveMemory(const void* data, unsigned length, const char* password)
{
    return OpenGuarded(password, nullptr, nullptr,
                       [&](CArchiveReader* reader) { return reader->OpenMemory(data, length); });
}

unsigned GetZipItem(ArchiveHandle* handle, int index, ArchiveItem* record)
{
    if (!record)
        return SetLast(ARC_E_ARGS);
    // Reset before the handle is checked, so the caller sees index 0 and an empty name even when
    // the handle is refused.
    record->index = 0;
    record->name[0] = '\0';
    record->uncompressedSize = 0;
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    return RunGuarded(reader, true, [&] { return reader->GetItem(index, record); });
}

unsigned GetArchiveItemStoredName(ArchiveHandle* handle, int index, char* buffer, unsigned size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    return RunGuarded(reader, false, [&] {
        std::string text;
        unsigned named = reader->GetStoredName(index, &text);
        // Copied even when GetStoredName fails; the text is empty then, because GetStoredName
        // clears it first.
        CopyArchiveResultText(text.c_str(), buffer, size);
        return named;
    });
}

unsigned GetArchiveItemRefusal(ArchiveHandle* handle, int index, char* buffer, unsigned size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    return RunGuarded(reader, false, [&] {
        std::string cause;
        unsigned refusal = reader->GetStorageRefusal(index, &cause);
        CopyArchiveResultText(cause.c_str(), buffer, size);
        return refusal;
    });
}

unsigned FindArchiveItem(ArchiveHandle* handle, const char* name, bool ignoreCase, int* index,
                         ArchiveItem* record)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    return RunGuarded(reader, true, [&] { return reader->FindItem(name, ignoreCase, index, record); });
}

unsigned ExtractItemToFile(ArchiveHandle* handle, int index, const char* path)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    // The last error a failed replace left is kept through the result's recording.
    DWORD error = 0;
    result = RunGuarded(reader, true, [&] {
        unsigned extracted = reader->ExtractToPath(index, path);
        error = GetLastError();
        return extracted;
    });
    // Restored after the recording. On success, or on a failure other than the replace, this is
    // whatever the extraction left.
    SetLastError(error);
    return result;
}

unsigned ExtractItemToFileEx(ArchiveHandle* handle, int index, const char* path, ArchiveFileExtraction* how)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    if (how != nullptr) {
        // Report fields are reset before the extraction, so those it leaves alone read as no
        // fault. The input fields plainAttributes and staged are kept.
        how->step = ARCHIVE_FILE_STEP_NONE;
        how->error = 0;
        how->temporary = false;
        how->held = false;
        how->file[0] = '\0';
    }
    // The last error a failed replace left is kept through the result's recording.
    DWORD error = 0;
    result = RunGuarded(reader, true, [&] {
        unsigned extracted = reader->ExtractToPath(index, path, how);
        error = GetLastError();
        return extracted;
    });
    SetLastError(error);
    return result;
}

unsigned ExtractItemToHandle(ArchiveHandle* handle, int index, HANDLE file)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    // Checked after ReaderOf, so a bad archive handle is reported ahead of a bad file handle.
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return SetLast(ARC_E_ARGS);
    return RunGuarded(reader, true, [&] { return reader->ExtractToHandle(index, file); });
}

unsigned ExtractItemToMemory(ArchiveHandle* handle, int index, void* buffer, unsigned size)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    // Each call gives the next piece of the item: ARC_MORE while data remain, ARC_OK once the end
    // is read and checked. A call for another index ends the item that was open.
    return RunGuarded(reader, true, [&] { return reader->ExtractToMemory(index, buffer, size); });
}

unsigned SetExtractBaseFolder(ArchiveHandle* handle, const char* folder)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    return RunGuarded(reader, false, [&] { return reader->SetBaseFolder(folder); });
}

unsigned CloseArchiveReader(ArchiveHandle* handle)
{
    unsigned result;
    CArchiveReader* reader = ReaderOf(handle, &result);
    if (!reader)
        return result;
    // The handle is freed here, so it must not be passed to any operation afterwards.
    delete reader;
    delete handle;
    return SetLast(ARC_OK);
}

unsigned GetReaderResultText(unsigned code, char* buffer, unsigned size)
{
    // No ARC_ code is 1, so 1 can stand for the last result; after a failed open with
    // ARC_E_OPENFILE, code 1 gives "Couldn't create/open file".
    return CopyArchiveResultText(ArchiveResultText(code == 1 ? g_readerLastResult : code), buffer, size);
}

unsigned GetReaderResultCause(unsigned code, char* buffer, unsigned size)
{
    // Asking for ARC_E_CORRUPT right after a corrupt-item failure gives that failure's cause,
    // while any other code gives empty text.
    const bool last = code == 1 || code == g_readerLastResult;
    return CopyArchiveResultText(last ? g_readerLastCause : "", buffer, size);
}

bool IsArchiveReader(ArchiveHandle* handle)
{
    return handle && handle->kind == ARCHIVE_KIND_READER;
}
