// Benchmark of the package update: a generated package of 50 INI tables (2 to 20 KB each) applied
// by CPacketUpdate as the work thread applies it, beside zlib inflating the same tables and writing
// each one safely (a new file, then a replace over the table).
//
// The program's own folder is the service's folder: the update writes the tables and its backup
// copy of the package there, the baseline writes into "bench_baseline\" below it; everything is
// removed at the end. One warm-up round, then five rounds, each: the update (TryOpenFile,
// CheckPreConfigData, FirmwarePacketUpdate, DeletePreBkPath, DeleteUmdfFlz), with the time spent in
// its pauses (two of 500 ms, through the pause function) taken out and shown apart; then the
// baseline. Per round it prints both times and their ratio; then the minimum, median and maximum
// of each over the rounds, and the ratio of the medians. No "nxconfig.ini" sits beside the program,
// so nothing is logged, as in a default installation.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hostsync/core/archive/CArchiveWriter.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/service/CPacketUpdate.h"
#include "hostsync/core/tests/TestFiles.h"
#include "tests/support/BenchFigures.h"

namespace {

const int kRounds = 5;
const int kTables = 50;
const char kPackageName[] = "BENCH_PACKAGE.flz";

using hstest::Median;
using hstest::NowMs;

double g_pausedMs = 0.0;

// The update's pauses, slept as the service sleeps them and timed.
void TimedPause(DWORD milliseconds)
{
    const double before = NowMs();
    Sleep(milliseconds);
    g_pausedMs += NowMs() - before;
}

struct Table {
    std::string name;
    std::string text;
    std::vector<unsigned char> deflated;   // raw deflate, as the archive holds it
};

// A table file as the packages carry them: sections of numbered rows of numbers, `size` bytes.
std::string MakeTableText(int table, size_t size)
{
    unsigned seed = 2166136261u ^ static_cast<unsigned>(table * 7919);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    std::string text;
    int section = 0;
    while (text.size() < size) {
        char line[160];
        snprintf(line, sizeof line, "[TABLE_%02d_BAND_%d]\r\n", table, section++);
        text += line;
        for (int row = 0; row < 24 && text.size() < size; ++row) {
            snprintf(line, sizeof line, "T%d=%u,%u,%u,%u,%u,%u,%u,%u\r\n", row, 20 + next() % 8, 20 + next() % 8,
                     18 + next() % 6, 18 + next() % 6, 16 + next() % 4, 16 + next() % 4, 24, 24);
            text += line;
        }
    }
    text.resize(size);
    return text;
}

bool Deflate(const std::string& text, std::vector<unsigned char>* out)
{
    z_stream stream{};
    if (deflateInit2(&stream, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out->resize(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out->data();
    stream.avail_out = static_cast<uInt>(out->size());
    const int rc = deflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END;
}

// 50 tables of 2 to 20 KB, most of them in the upper half, about 650 KB in all.
std::vector<Table> MakeTables()
{
    std::vector<Table> tables;
    for (int i = 0; i < kTables; ++i) {
        // Spread evenly, then in an order unrelated to the size.
        const int slot = (i * 17) % kTables;
        const double share = (slot + 0.5) / kTables;
        const size_t size = 2048 + static_cast<size_t>(18432.0 * std::pow(share, 0.7));
        Table table;
        char name[64];
        snprintf(name, sizeof name, "BENCH_TABLE_%02d.ini", i);
        table.name = name;
        table.text = MakeTableText(i, size);
        Deflate(table.text, &table.deflated);
        tables.push_back(table);
    }
    return tables;
}

// The package: the tables in an inner "ConfigSrv.zip", stored in the package, both written by the
// service's own archive writer; false (with a line) when it could not be written.
bool WritePackage(const std::vector<Table>& tables, const std::string& work, const std::string& package)
{
    const std::string inner = work + "ConfigSrv.zip";
    unsigned rc = ARC_OK;
    {
        CArchiveWriter writer(nullptr);
        rc = writer.CreateOnFile(inner.c_str());
        for (size_t i = 0; rc == ARC_OK && i < tables.size(); ++i)
            rc = writer.AddMemory(tables[i].name.c_str(), tables[i].text.data(),
                                  static_cast<unsigned>(tables[i].text.size()));
        if (rc == ARC_OK)
            rc = writer.Close();
    }
    if (rc == ARC_OK) {
        CArchiveWriter writer(nullptr);
        rc = writer.CreateOnFile(package.c_str());
        if (rc == ARC_OK)
            rc = writer.AddFile("ConfigSrv.zip", inner.c_str());
        if (rc == ARC_OK)
            rc = writer.Close();
    }
    DeleteFileA(inner.c_str());
    if (rc != ARC_OK)
        std::printf("the package could not be written: code 0x%08X\n", rc);
    return rc == ARC_OK;
}

// One update of the package placed in Unpack; false when it was not applied whole.
bool RunUpdate(const std::string& package, double* workMs, double* pausedMs)
{
    g_pausedMs = 0.0;
    const double start = NowMs();
    CPacketUpdate update(package);
    bool applied = update.TryOpenFile() == 1;
    if (applied) {
        update.CheckPreConfigData();
        applied = update.FirmwarePacketUpdate() == 1;
        update.DeletePreBkPath();
        update.DeleteUmdfFlz();
    }
    const double total = NowMs() - start;
    *pausedMs = g_pausedMs;
    *workMs = total - g_pausedMs;
    return applied;
}

// Inflates each table and writes it safely into `folder`; false on any failure.
bool RunBaseline(const std::vector<Table>& tables, const std::string& folder, double* ms)
{
    const double start = NowMs();
    bool ok = true;
    std::vector<unsigned char> out;
    for (const Table& table : tables) {
        out.resize(table.text.size());
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef*>(table.deflated.data());
        stream.avail_in = static_cast<uInt>(table.deflated.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (rc != Z_STREAM_END || stream.total_out != out.size())
            return false;
        const std::string target = folder + table.name;
        const std::string temp = folder + "~" + table.name + ".tmp";
        HANDLE file =
            CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        ok = WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
             written == out.size() && ok;
        CloseHandle(file);
        ok = MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) && ok;
    }
    *ms = NowMs() - start;
    return ok;
}

bool TablesAre(const std::vector<Table>& tables, const std::string& folder)
{
    for (const Table& table : tables) {
        if (testfiles::ReadText(folder + table.name) != table.text)
            return false;
    }
    return true;
}

void PrintSpread(const char* name, const std::vector<double>& values, const char* format)
{
    hstest::PrintSpread(name, 30, values, format);
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string folder = CGlobalEnv::GetInstance()->GetRunPath();
    const std::string unpack = CGlobalEnv::GetInstance()->GetUmdfPath();
    const std::string work = folder + "bench_work\\";
    const std::string baseline = folder + "bench_baseline\\";
    CreateDirectoryA(unpack.c_str(), nullptr);
    CreateDirectoryA(work.c_str(), nullptr);
    CreateDirectoryA(baseline.c_str(), nullptr);

    const std::vector<Table> tables = MakeTables();
    const std::string source = work + kPackageName;
    if (!WritePackage(tables, work, source))
        return 2;
    size_t textBytes = 0, deflatedBytes = 0;
    for (const Table& table : tables) {
        textBytes += table.text.size();
        deflatedBytes += table.deflated.size();
    }
    std::printf("%d tables, %zu bytes (%zu deflated); package %lld bytes\n", kTables, textBytes, deflatedBytes,
                testfiles::SizeOf(source));

    CPacketUpdate::SetPauseFunction(TimedPause);
    const std::string package = unpack + kPackageName;
    std::vector<double> updateMs, pausedMs, baselineMs, ratios;
    int failed = 0;
    std::printf("round  update ms (pauses apart)  pauses ms  inflate+write ms  ratio\n");
    for (int r = 0; r <= kRounds; ++r) {
        double work = 0.0, paused = 0.0, base = 0.0;
        if (!CopyFileA(source.c_str(), package.c_str(), FALSE)) {
            std::printf("the package could not be placed\n");
            return 2;
        }
        if (!RunUpdate(package, &work, &paused) || !TablesAre(tables, folder)) {
            std::printf("round %d: the update was not applied whole\n", r);
            ++failed;
        }
        if (!RunBaseline(tables, baseline, &base) || !TablesAre(tables, baseline)) {
            std::printf("round %d: the baseline failed\n", r);
            ++failed;
        }
        if (r == 0) {
            std::printf("warm-up %8.1f %24.1f %18.1f %7.2f\n", work, paused, base, work / base);
            continue;
        }
        updateMs.push_back(work);
        pausedMs.push_back(paused);
        baselineMs.push_back(base);
        ratios.push_back(work / base);
        std::printf("%5d %12.1f %24.1f %18.1f %7.2f\n", r, work, paused, base, work / base);
    }
    std::printf("over %d rounds:\n", kRounds);
    PrintSpread("update (pauses apart), ms", updateMs, "%.1f");
    PrintSpread("pauses, ms", pausedMs, "%.1f");
    PrintSpread("inflate + safe write, ms", baselineMs, "%.1f");
    PrintSpread("ratio per round", ratios, "%.2f");
    std::printf("ratio of the medians: %.2f (goal: at most 1.5)\n", Median(updateMs) / Median(baselineMs));

    for (const Table& table : tables)
        DeleteFileA((folder + table.name).c_str());
    DeleteFileA((folder + kPackageName).c_str());
    testfiles::RemoveTree(baseline);
    testfiles::RemoveTree(work);
    RemoveDirectoryA(unpack.c_str());
    return failed == 0 ? 0 : 1;
}
