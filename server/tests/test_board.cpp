// The board page by page: every reply is one page (at most 100 rows, and no row after the one that
// brings the page past 2 MiB) closed by one "Done" that says whether more is left and where the
// next page starts; search by substring, through the trigram index or without it.
#include <gtest/gtest.h>

#include "World.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;

namespace {

const char* const kBoardRequest = R"({"Sender":"wangwu","Content":"GetInfo","groupID":"0","Aciton":"2003","GroupName":"研发群"})";

// Rows and the closing frame of one reply.
struct Page {
    std::vector<Json> rows;
    Json done;
};

Page ReadPage(Client& client, const Json& request) {
    const Lines lines = client.Request(request, 30s);
    Page page;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json row = Json::parse(lines[i]);
        EXPECT_EQ(row["Content"], "GetInfoResult") << lines[i].substr(0, 200);
        page.rows.push_back(row);
    }
    page.done = Json::parse(lines.back());
    return page;
}

Timestamp At(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

// Messages 1 to count of make added to group 1's board in one transaction, after the two it has.
void AddMessages(World& world, int count, const std::function<BoardMessage(int)>& make) {
    world.Change([&](StoreTx& tx) {
        for (int i = 1; i <= count; ++i) tx.AddMessage(1, make(i));
    });
}

// 175 messages of 65,536 control characters, each about 393 KB as a row (a control character
// travels as six bytes, "\u0001"): 69 MB, more than the 64 MiB a connection could once queue.
// They share one time, so that their order, and where a page ends, falls to the id.
void AddHugeMessages(World& world) {
    const std::string content(65536, '\x01');
    AddMessages(world, 175, [&](int i) {
        return BoardMessage{0, "huge " + std::to_string(i), content, "", "lisi", At(1741000000)};
    });
}

TEST(Board, ABoardOverTheOldOutputCapIsAnsweredPageByPage) {
    World world;
    AddHugeMessages(world);
    auto client = world.SignIn("wangwu");
    Json request = Json::parse(kBoardRequest);
    std::vector<std::int64_t> ids;
    std::size_t dataId = 0;
    int pages = 0;
    for (;;) {
        SCOPED_TRACE("page " + std::to_string(pages + 1));
        const Page page = ReadPage(*client, request);
        ++pages;
        ASSERT_EQ(page.done["Content"], "Done");
        EXPECT_EQ(page.done["Rows"], std::to_string(page.rows.size()));
        for (const Json& row : page.rows) {
            EXPECT_EQ(row["DataID"], std::to_string(++dataId));
            ids.push_back(row["Data"]["ID"].get<std::int64_t>());
        }
        if (page.done["More"] == "0") {
            EXPECT_FALSE(page.done.contains("Next"));
            break;
        }
        ASSERT_EQ(page.done["More"], "1");
        request["Next"] = page.done["Next"];
        ASSERT_LT(pages, 100);
    }
    // Six huge rows fill a page; the first page also holds the two small ones.
    EXPECT_EQ(pages, 30);
    ASSERT_EQ(ids.size(), 177u);
    // Newest first: the two of March 10 and 12, then the huge ones of one time, by id.
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<std::int64_t>(179 - i));

    // A change answers with the first page only, and is acknowledged.
    auto manager = world.SignIn("lisi");
    const Page added = ReadPage(*manager, Json::parse(
        R"({"Sender":"lisi","Content":"AddShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"新消息","MsgContent":"内容","MsgMemo":"","ID":""})"));
    EXPECT_EQ(added.done.dump(), R"({"Content":"Done","Request":"AddShareMsg","ID":"178","Rows":"9","More":"1","Next":"1741000000.172.9"})");
    ASSERT_EQ(added.rows.size(), 9u);
    EXPECT_EQ(added.rows[0]["Data"]["ID"], 178);
    const Page deleted = ReadPage(*manager, Json::parse(
        R"({"Sender":"lisi","Content":"DelShareMsg","GroupID":"","GroupName":"研发群","ID":"178"})"));
    EXPECT_EQ(deleted.done.dump(), R"({"Content":"Done","Request":"DelShareMsg","Rows":"8","More":"1","Next":"1741000000.172.8"})");
    EXPECT_EQ(world.Read([](StoreTx& tx) { return Lines{std::to_string(AllMessages(tx).size())}; }), (Lines{"177"}));
}

TEST(Board, ASearchIsPagedLikeTheBoard) {
    World world;
    AddMessages(world, 250, [](int i) {
        return BoardMessage{0, "例行检查 " + std::to_string(i), "", "", "lisi", At(1741000000 + i)};
    });
    auto client = world.SignIn("wangwu");
    Json request = Json::parse(
        R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"例行检查","MsgContent":"","UserName":"","StartTime":"","EndTime":""})");
    const Page first = ReadPage(*client, request);
    EXPECT_EQ(first.done.dump(), R"({"Content":"Done","Request":"SelectShareMsg","Rows":"100","More":"1","Next":"1741000151.153.100"})");
    ASSERT_EQ(first.rows.size(), 100u);
    EXPECT_EQ(first.rows.front()["Data"]["Msg_Title"], "例行检查 250");
    EXPECT_EQ(first.rows.back()["Data"]["Msg_Title"], "例行检查 151");
    request["Next"] = first.done["Next"];
    const Page second = ReadPage(*client, request);
    EXPECT_EQ(second.done["Rows"], "100");
    EXPECT_EQ(second.rows.front()["DataID"], "101");
    EXPECT_EQ(second.rows.front()["Data"]["Msg_Title"], "例行检查 150");
    request["Next"] = second.done["Next"];
    const Page third = ReadPage(*client, request);
    EXPECT_EQ(third.done.dump(), R"({"Content":"Done","Request":"SelectShareMsg","Rows":"50","More":"0"})");
    EXPECT_EQ(third.rows.back()["Data"]["Msg_Title"], "例行检查 1");
    EXPECT_EQ(third.rows.back()["DataID"], "250");

    request["Next"] = "12.x.3";
    EXPECT_EQ(client->Request(request),
              (Lines{R"~({"Content":"Error","Request":"SelectShareMsg","Code":"bad-entry","Message":"\"Next\" is not the \"Next\" of a board reply"})~"}));
}

// A long board: an indexed term is looked for among the newest messages one by one, then in the
// index past them; the two parts come in one order, as a short term's scan finds them.
TEST(Board, ASearchFindsMatchesOnBothSidesOfItsFirstWindow) {
    World world;
    AddMessages(world, 6000, [](int i) {
        const bool match = i == 1 || i == 3000 || i == 5999;
        return BoardMessage{0, "m" + std::to_string(i), match ? "季度复盘会 " + std::to_string(i) : "日常", "", "lisi",
                            At(1741000000 + i)};
    });
    auto client = world.SignIn("wangwu");
    for (const char* term : {"季度复盘", "复盘"}) {
        SCOPED_TRACE(term);
        const Page page = ReadPage(*client, Json::parse(std::string(
            R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","MsgTitle":"","UserName":"","StartTime":"","EndTime":"","MsgContent":")") +
            term + "\"}"));
        std::vector<std::string> titles;
        for (const Json& row : page.rows) titles.push_back(row["Data"]["Msg_Title"]);
        EXPECT_EQ(titles, (std::vector<std::string>{"m5999", "m3000", "m1"}));
    }
}

struct Search {
    const char* name;
    const char* title;
    const char* content;
    const char* publisher;
    std::vector<std::int64_t> ids;  // newest first
};

void PrintTo(const Search& c, std::ostream* out) { *out << c.name; }

// Besides World's two messages (1 周会纪要 / 讨论发布计划 by zhangsan, 2 维护通知 / 周六停机 by lisi):
// 3 and 4 below. Terms of three characters or more go through the trigram index, shorter ones
// are tested message by message; both are case-sensitive substrings.
const Search kSearches[] = {
    {"QuotesInATerm", R"("v2")", "", "", {3}},
    {"CaseCounts", "Release", "", "", {3}},
    {"ShortTermCaseCounts", "re", "", "", {4}},
    {"QueryWordsAreText", "", "AND OR *", "", {3}},
    {"ChineseThroughTheIndex", "", "发布计划", "", {4, 1}},
    {"ChineseTwoCharacters", "", "计划", "", {4, 1}},
    {"ChineseOneCharacter", "", "书", "", {4}},
    {"TitleAndContentTogether", "notes", "计划书", "", {4}},
    {"PublisherName", "", "", "李四", {4, 2}},
    {"IndexedTermAndPublisher", "", "计划书", "zhangsan", {}},
    {"NothingMatches", "", "不存在的内容", "", {}},
};

class BoardSearch : public ::testing::TestWithParam<Search> {};

TEST_P(BoardSearch, FindsExactlyTheMessagesThatHoldTheTerms) {
    const Search& c = GetParam();
    World world;
    world.Change([](StoreTx& tx) {
        tx.AddMessage(1, BoardMessage{0, "Release \"v2\" (beta)", "NEAR AND OR * : ^ 周会", "", "zhangsan", At(1741900000)});
        tx.AddMessage(1, BoardMessage{0, "release notes", "发布计划书", "", "lisi", At(1741950000)});
    });
    auto client = world.SignIn("wangwu");
    Json request = Json::parse(
        R"({"Sender":"wangwu","Content":"SelectShareMsg","GroupID":"","GroupName":"研发群","StartTime":"","EndTime":""})");
    request["MsgTitle"] = c.title;
    request["MsgContent"] = c.content;
    request["UserName"] = c.publisher;
    const Page page = ReadPage(*client, request);
    std::vector<std::int64_t> ids;
    for (const Json& row : page.rows) ids.push_back(row["Data"]["ID"].get<std::int64_t>());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(page.done["More"], "0");
}

INSTANTIATE_TEST_SUITE_P(Terms, BoardSearch, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
