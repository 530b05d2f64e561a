// The simulated modem's SAR and antenna tables, straight through the engine: reply layouts that
// the table writers read, state kept across engines, malformed writes refused.
#include <gtest/gtest.h>

#include "sim/modem/ModemEngine.h"
#include "sim/simctl/SimControl.h"

namespace {

// Each call builds a new engine, so whatever a later call finds in a table was kept outside the
// engine object, in the simulation's state folder.
std::string Send(const std::string& command)
{
    return hssim::ModemEngine().Execute(command).reply;
}

class SarModemTables : public ::testing::Test {
protected:
    // A state folder of its own keeps these tables apart from the modem state of other test
    // programs.
    void SetUp() override { ASSERT_TRUE(hssim::SimControl::UsePrivateStateDir("sarcfg_modem_tables")); }
};

TEST_F(SarModemTables, BodySarAndTasTablesPerProfile)
{
    const struct {
        const char* profile;
        const char* write;
        const char* query;
        const char* tag;
    } families[] = {
        {"AT+BODYSARPROFILE=", "AT+BODYSAR =", "AT+BODYSAR?\r\n", "+BODYSAR: "},
        {"AT+GTTASPROFILE=", "AT+GTTAS=", "AT+GTTAS?\r\n", "+GTTAS: "},
    };
    for (const auto& f : families) {
        SCOPED_TRACE(f.write);
        EXPECT_EQ(Send(std::string(f.profile) + "0\r\n"), "\r\nOK\r\n");
        EXPECT_EQ(Send(std::string(f.write) + "1,10,\"0x1\",12,\"0x10\"\r\n"), "\r\nOK\r\n");
        // Band 66's mask is wider than 64 bits; the engine must store and give back the 17-digit
        // text whole.
        EXPECT_EQ(Send(std::string(f.write) + "2,7,\"0x20000000000000000\"\r\n"), "\r\nOK\r\n");
        // Only the band 1 entry with mask 0x1 is replaced; the band 5 entry with mask 0x10, value
        // 12, stays.
        EXPECT_EQ(Send(std::string(f.write) + "1,11,\"0x1\"\r\n"), "\r\nOK\r\n");  // replaces band 1
        EXPECT_EQ(Send(std::string(f.profile) + "1\r\n"), "\r\nOK\r\n");
        // Profile 1 was never written, so its query gives no table lines, only OK: tables are kept
        // per profile.
        EXPECT_EQ(Send(f.query), "\r\n\r\nOK\r\n");
        EXPECT_EQ(Send(std::string(f.profile) + "0\r\n"), "\r\nOK\r\n");
        const std::string t = f.tag;
        // Group 1 entries come before the group 2 entry, and band 1 now carries the replacing
        // value 11.
        EXPECT_EQ(Send(f.query), "\r\n" + t + "1,11,\"0x1\"\r\n" + t + "1,12,\"0x10\"\r\n" + t +
                                     "2,7,\"0x20000000000000000\"\r\n\r\nOK\r\n");
        // Refused in turn: group 3, a missing value, a missing mask, an unclosed quote, a mask
        // without 0x, and text after the closing quote.
        for (const char* bad : {"3,1,\"0x1\"", "1,", "1,5", "1,5,\"0x1", "1,5,\"1\"", "1,5,\"0x1\"x"}) {
            EXPECT_EQ(Send(std::string(f.write) + bad + "\r\n"), "\r\nERROR\r\n") << bad;
        }
        EXPECT_EQ(Send(std::string(f.profile) + "2\r\n"), "\r\nERROR\r\n");
    }
}

TEST_F(SarModemTables, ParametersAndAntennaTables)
{
    EXPECT_EQ(Send("AT+GTTASCFG=2,3,4,5,6\r\n"), "\r\nOK\r\n");
    // The query gives back the five written parameters in the order they were written.
    EXPECT_EQ(Send("AT+GTTASCFG?\r\n"), "\r\n+GTTASCFG: 2,3,4,5,6\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+GTANTTUNINGEN = 1\r\n"), "\r\nOK\r\n");
    // An enable write with an empty value is refused.
    EXPECT_EQ(Send("AT+GTANTTUNINGEN = \r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(Send("AT+GTANTGPOCFG?\r\n"), "\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+GTANTGPOCFG = 1,0,0,8,5\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(Send("AT+GTANTGPOCFG = 0,0,3,1,4\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(Send("AT+GTANTGPOCFG = 2,0\r\n"), "\r\nERROR\r\n");
    // The two GPO rows come back ordered by their first field, 0 before 1, and not in the order
    // written.
    EXPECT_EQ(Send("AT+GTANTGPOCFG?\r\n"),
              "\r\n+GTANTGPOCFG: 0,0,3,1,4\r\n+GTANTGPOCFG: 1,0,0,8,5\r\n\r\nOK\r\n");
    // Reset clears the GPO rows written above, so the next query has no table lines.
    EXPECT_TRUE(hssim::SimControl::Reset());
    EXPECT_EQ(Send("AT+GTANTGPOCFG?\r\n"), "\r\n\r\nOK\r\n");
}

} // namespace
