// Service-control helpers: create or repair, reconfigure, start, stop (with the services that
// depend on it), kill and delete an own-process service, named by a service record. Every line
// goes to the service log.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Name, program path (as the service control manager stores it) and display name of a service;
// each at most 519 characters: the constructor cuts longer texts, the operations that read a stored
// program path refuse one longer than that. A program path that did not fit is marked: create and
// repair refuse a record so marked (its cut line could name another program or other arguments).
struct ServiceRecord {
    ServiceRecord(const char* name = nullptr, const char* programPath = nullptr,
                  const char* displayName = nullptr);

    char name[520];
    char programPath[520];
    char displayName[520];
    // The program path given to the constructor, or read from the service manager, was longer than
    // programPath holds (what programPath then holds is not the path).
    bool programPathTooLong = false;
};

// 0 deleted (after a stop or a kill of its process), -1 failed.
int DeleteSrc(ServiceRecord& record);
// 1 when the service was created or repaired (deleted and created again if need be), 0 otherwise.
int RepairService(ServiceRecord& record, bool autoStart);
// 1 when the program path was read and the service stopped or its process killed, else 0.
int GetServiceInfo(ServiceRecord& record);
// 1 when the process running the record's program file was terminated, else 0.
int KillServiceProcess(ServiceRecord& record);
// 0 when three 30-second restart actions were set, 2 otherwise.
int SetServiceRecovery(const char* serviceName);
// 0 when the start type was changed (the program path is read into the record; the stored command
// line stays as it is), 2 otherwise; a stored path longer than the record holds, or one the service
// manager could never start (see CreateOrRepairService; blanks before a stored line are part of its
// program to the manager, which then cannot start it), changes nothing and gets a level-0 line.
int ModifyServerRun(ServiceRecord& record, DWORD startType);
// Starts a stopped service (start) or stops a running one (!start) without waiting; true when it
// is, or is being made, as asked.
bool StartServiceRun(const char* serviceName, bool start);
// 0 done, 1 the existing service's configuration could not be repaired, 2 not created, no manager,
// or a command line refused before anything changed: one the service manager could never start
// (empty or blanks only, a quote that is not closed, a program not named by a full path: a drive's
// root, a network share or a %variable% first), or one that, quotes included, would not fit the
// record's field. The blanks and tabs before and after the record's command line are not stored.
// The line is stored with only its program in double quotes when the program's path has a blank
// (also once its %variables% are expanded), and when the line starts with a variable and its
// program ends in ".exe". The program is the first start of the line that ends in ".exe" and names
// an existing file, else the one the system would start; a line whose program is not there yet is
// stored as it stands (the system finds the program in it at each start) unless a start of it that
// ends in ".exe" before a blank can be a path, which is then the program. A stored line that does
// not start what the caller's line names, as the system reads it, is a failure.
int CreateOrRepairService(ServiceRecord& record, bool autoStart);
bool DeleteServiceEntry(const char* serviceName);
// 1 when the service is stopped (its active dependents first), 0 otherwise; gives up after 30 s.
int DoStopSvc(const char* serviceName);
// True when every active dependent of the service stopped.
bool StopDependents(SC_HANDLE manager, SC_HANDLE service);
// Gives the names of a service's active dependents; false when they cannot be listed.
using DependentLister = bool (*)(SC_HANDLE service, std::vector<std::string>& names);
// Replaces how StopDependents lists the dependents (null: the service manager's own listing again),
// for a test bed whose service manager lists none.
void SetDependentLister(DependentLister lister);
// 1 with the program path in the record, 0 otherwise (also for a path longer than the record holds).
int QueryServiceBinPath(ServiceRecord& record);
// Three restarts after 30000 ms each, reset period 0; the platform call's success.
BOOL ApplyFailureActions(SC_HANDLE service);
