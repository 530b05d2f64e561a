// The front operations of the archive reader: a reader behind an ArchiveHandle, opened, asked and
// closed through plain functions that keep a last result (and its cause) for the caller.
#pragma once

#include <windows.h>

#include "hostsync/core/archive/ArchiveHandle.h"
#include "hostsync/core/archive/CArchiveReader.h"

// The front operations. None lets an exception out: an allocation that fails inside one ends it
// with ARC_E_NOMEMORY (an open then gives no handle).
ArchiveHandle* OpenArchiveFile(const char* path, const char* password);
// As OpenArchiveFile, with a stop check asked while the archive is opened and while its items
// are written (SetStopCheck).
ArchiveHandle* OpenArchiveFileStoppable(const char* path, const char* password, CArchiveReader::StopCheck stop,
                                        void* context);
ArchiveHandle* OpenArchiveHandle(HANDLE file, const char* password);
// As OpenArchiveHandle, with a stop check as OpenArchiveFileStoppable's.
ArchiveHandle* OpenArchiveHandleStoppable(HANDLE file, const char* password, CArchiveReader::StopCheck stop,
                                          void* context);
ArchiveHandle* OpenArchiveMemory(const void* data, unsigned length, const char* password);
unsigned GetZipItem(ArchiveHandle* handle, int index, ArchiveItem* record);
// The stored name of item `index` as CArchiveReader::GetStoredName gives it, cut to size-1
// characters and terminated; a buffer of ARCHIVE_STORED_NAME_SIZE bytes holds it whole.
unsigned GetArchiveItemStoredName(ArchiveHandle* handle, int index, char* buffer, unsigned size);
constexpr unsigned ARCHIVE_STORED_NAME_SIZE = 4 * CArchiveReader::kShownNameBytes + 3 + 1;
// Why the reader does not read item `index` (CArchiveReader::GetStorageRefusal): the refusal's
// code (ARC_OK when the item is read), its cause cut to size-1 characters and terminated (empty
// when there is none).
unsigned GetArchiveItemRefusal(ArchiveHandle* handle, int index, char* buffer, unsigned size);
unsigned FindArchiveItem(ArchiveHandle* handle, const char* name, bool ignoreCase, int* index,
                         ArchiveItem* record);
// When the finished data cannot replace the target (ARC_E_OPENFILE), the replace's system error
// code is the last error.
unsigned ExtractItemToFile(ArchiveHandle* handle, int index, const char* path);
// As ExtractItemToFile, taking and reporting what ArchiveFileExtraction holds (`how` may be null).
unsigned ExtractItemToFileEx(ArchiveHandle* handle, int index, const char* path, ArchiveFileExtraction* how);
unsigned ExtractItemToHandle(ArchiveHandle* handle, int index, HANDLE file);
unsigned ExtractItemToMemory(ArchiveHandle* handle, int index, void* buffer, unsigned size);
unsigned SetExtractBaseFolder(ArchiveHandle* handle, const char* folder);
unsigned CloseArchiveReader(ArchiveHandle* handle);
// The first words of the cause named with an item refused for its name ("name refused: ...").
constexpr char ARCHIVE_CAUSE_NAME_REFUSED[] = "name refused";
// Code 1 asks for the text of the last result. Returns the full text's length.
unsigned GetReaderResultText(unsigned code, char* buffer, unsigned size);
// The cause named with the last result (CArchiveReader::Cause) when that result is `code` (code 1:
// whatever it is), cut and terminated as GetReaderResultText does; empty when there is none. Only
// opens, GetZipItem, FindArchiveItem and the extractions name causes. Returns the cause's full
// length.
unsigned GetReaderResultCause(unsigned code, char* buffer, unsigned size);
bool IsArchiveReader(ArchiveHandle* handle);
