// The FTP data buffer over the real object store: the object is held open
// (exclusively) while the transfer arrives, is free for the scanner's
// exclusive open once the last block is in, holds the bytes in its physical
// file, and is reopened, read out and deleted afterwards.
#include <gtest/gtest.h>

#include "Protocol/Protocol/FtpParser.h"
#include "RealServers.h"

namespace {

class FtpParserOnRealStore : public rulestest::RealServerTest {};

TEST_F(FtpParserOnRealStore, TransferGoesThroughTheStoreAndTheScannerCanOpenItOnceComplete)
{
    CComPtr<IObjectStore> store = Store();
    CComPtr<IObjectStore> scanner = Store();
    ASSERT_TRUE(store && scanner);
    {
        FtpParser parser;
        ASSERT_EQ(parser.Init(store, 4), S_OK);
        const std::string first = "hello ", second = "world";
        ASSERT_EQ(parser.Write(reinterpret_cast<const BYTE*>(first.data()), 6, false), S_OK);
        const GUID id = parser.ObjectID();
        ULONG handle = 0;
        EXPECT_TRUE(FAILED(scanner->openObject(id, accessXLock, &handle))) << "held while receiving";

        BYTE out[64] = {};
        ULONG length = sizeof out;
        ASSERT_EQ(parser.Read(out, &length), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "he");
        ASSERT_EQ(parser.Write(reinterpret_cast<const BYTE*>(second.data()), 5, false), S_OK);
        ASSERT_EQ(parser.Write(reinterpret_cast<const BYTE*>("!"), 1, true), S_OK);
        parser.SetHolding(true);

        // The scan: an exclusive open, the physical file, a close.
        ASSERT_EQ(scanner->openObject(id, accessXLock, &handle), S_OK);
        ObjectInfoT info{};
        ASSERT_EQ(scanner->getObjectInfo(id, &info), S_OK);
        EXPECT_EQ(info.len, 12u);
        EXPECT_EQ(testsupport::ReadFile(platform::Narrow(std::u16string_view(info.physicalName))), "hello world!");
        SysFreeString(info.physicalName);
        ASSERT_EQ(scanner->closeObject(&handle), S_OK);

        parser.SetHolding(false);
        length = sizeof out;
        ASSERT_EQ(parser.Read(out, &length), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "llo world!");
        length = sizeof out;
        EXPECT_EQ(parser.Read(out, &length), FtpParser::E_NO_DATA_AVAILABLE);

        parser.Close();
        ObjectInfoT gone{};
        EXPECT_TRUE(FAILED(scanner->getObjectInfo(id, &gone)));
    }
}

}  // namespace
