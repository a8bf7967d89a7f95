// The PostgreSQL store on its own: migrations raced by servers starting together, orders that
// compare bytes whatever the database's collation, the board's search through its trigram
// indexes, conflicts and serialization failures, and a database that goes away and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "Pg.h"
#include "PgSchema.h"
#include "PgStore.h"
#include "Postgres.h"

using namespace plexaro::server;
using namespace plexaro::server::testing;
using namespace std::chrono_literals;

namespace {

Timestamp At(const char* text) { return *ParseLocalTime(text); }

std::vector<std::string> Column(const pg::Result& r) {
    std::vector<std::string> values;
    for (int i = 0; i < r.Rows(); ++i) values.push_back(r.Text(i, 0));
    return values;
}

// Waits (bounded) until the database shows what count says it should.
bool WaitFor(pg::Connection& conn, const char* sql, std::int64_t count, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (conn.Query(sql).Integer(0, 0) == count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void AddPeople(Store& store) {
    store.Transact(Store::Mode::Write, [](StoreTx& tx) {
        const DeptId rd = tx.AddDepartment(std::nullopt, "研发中心");
        for (const char* account : {"zhangsan", "Zoe", "alice", "Bob", "émile", "_x"}) {
            tx.AddUser(NewUser{User{account, account, false}, rd, "h"});
        }
    });
}

TEST(PgMigrations, ThreeStoresStartingTogetherApplyEachStepOnce) {
    TestDatabase db;
    pg::Connection holder(db.Uri());
    // The three wait on the lock together, then race for it the moment it is free.
    holder.Query("SELECT pg_advisory_lock($1)", {pg::Param(static_cast<std::int64_t>(kMigrationLock))});
    std::atomic<int> failed{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < 3; ++i) {
        starts.emplace_back([&] {
            try {
                PgStore store(db.Uri(), 1);
            } catch (const std::exception& failure) {
                ADD_FAILURE() << failure.what();
                ++failed;
            }
        });
    }
    const bool waiting = WaitFor(
        holder,
        "SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
        "WHERE l.locktype = 'advisory' AND NOT l.granted AND d.datname = current_database()",
        3);
    holder.Query("SELECT pg_advisory_unlock($1)", {pg::Param(static_cast<std::int64_t>(kMigrationLock))});
    for (auto& start : starts) start.join();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Column(holder.Query("SELECT version::text FROM schema_migrations ORDER BY version")),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // A fourth, started later, finds nothing to do.
    PgStore later(db.Uri(), 1);
    EXPECT_EQ(holder.Query("SELECT count(*) FROM schema_migrations").Integer(0, 0), 8);
}

TEST(PgMigrations, ADatabaseOfANewerProgramIsRefused) {
    TestDatabase db;
    { PgStore store(db.Uri(), 1); }
    pg::Connection conn(db.Uri());
    conn.Execute("INSERT INTO schema_migrations (version) VALUES (9)");
    try {
        PgStore store(db.Uri(), 1);
        FAIL() << "a newer database was opened";
    } catch (const std::runtime_error& refused) {
        EXPECT_STREQ(refused.what(), "the database has schema version 9; this program knows only up to 8");
    }
}

// A database whose ids came from a counter row: the new groups and messages continue after the
// last id it gave, also past rows that were removed.
TEST(PgMigrations, IdsContinueAfterTheCounterTheyCameFrom) {
    TestDatabase db;
    {
        pg::Connection conn(db.Uri());
        MigratePg(conn, 3);
        conn.Execute(
            "INSERT INTO departments (id, name) VALUES (1, '研发中心');"
            "INSERT INTO users (account, name, dept_id, password_hash) VALUES ('zhangsan', '张三', 1, 'h');"
            "INSERT INTO chat_groups (id, name, created_at) VALUES (4, '老群', 0);"
            "INSERT INTO board_messages (id, group_id, title, content, memo, publisher, published_at) "
            "VALUES (9, 4, '旧消息', '', '', 'zhangsan', 0);"
            "UPDATE id_counters SET last = 7 WHERE name = 'chat_groups';"
            "UPDATE id_counters SET last = 12 WHERE name = 'board_messages';");
    }
    PgStore store(db.Uri(), 1);
    GroupId group = 0;
    MessageId message = 0;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        group = tx.CreateGroup("新群", "", "zhangsan", At("2025-03-01 08:00:00"));
        message = tx.AddMessage(group, BoardMessage{0, "新消息", "", "", "zhangsan", At("2025-03-01 09:00:00")});
    });
    EXPECT_EQ(group, 8);
    EXPECT_EQ(message, 13);
}

TEST(PgStore, OrdersCompareBytesWhateverTheDatabaseCollates) {
    // A database whose own collation puts "alice" before "Bob" and "émile" among the e's.
    TestDatabase db("LOCALE_PROVIDER icu ICU_LOCALE 'en-US'");
    {
        pg::Connection conn(db.Uri());
        ASSERT_TRUE(conn.Query("SELECT 'alice' < 'Bob'").Flag(0, 0));
    }
    PgStore store(db.Uri(), 2);
    AddPeople(store);
    std::vector<std::string> members;
    std::vector<std::string> inDepartment;
    store.Transact(Store::Mode::Write, [](StoreTx& tx) {
        const GroupId group = tx.CreateGroup("排序", "", "zhangsan", At("2025-03-01 08:00:00"));
        for (const char* account : {"Zoe", "alice", "Bob", "émile", "_x"}) tx.AddMember(group, account, Role::Member);
    });
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        for (const Member& member : tx.Members(tx.GroupByName("排序")->id)) members.push_back(member.user.account);
        const auto organization = tx.Organization();
        for (const User& user : organization.at(0).users) inDepartment.push_back(user.account);
    });
    EXPECT_EQ(members, (std::vector<std::string>{"zhangsan", "Bob", "Zoe", "_x", "alice", "émile"}));
    EXPECT_EQ(inDepartment, (std::vector<std::string>{"Bob", "Zoe", "_x", "alice", "zhangsan", "émile"}));
}

TEST(PgStore, ASearchOfALongBoardTakesTheTrigramIndexAndItsTermsLiterally) {
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    AddPeople(store);
    GroupId group = 0;
    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        group = tx.CreateGroup("长公告板", "", "zhangsan", At("2025-03-01 08:00:00"));
        tx.AddMessage(group, BoardMessage{0, "100%_done", "进度", "", "zhangsan", At("2025-03-01 09:00:00")});
    });
    pg::Connection conn(db.Uri());
    conn.Query(
        "INSERT INTO board_messages (id, group_id, title, content, memo, publisher, published_at) "
        "SELECT i + 1, $1, 'msg ' || i, 'content ' || md5(i::text), '', 'zhangsan', 1750000000 + i "
        "FROM generate_series(1, 20000) AS i",
        {pg::Param(group)});
    conn.Execute("ANALYZE board_messages");
    const auto plan = [&](const BoardQuery& query) {
        const PgStatement statement = BoardStatement(group, query, std::nullopt, 20);
        std::string text;
        for (const std::string& line : Column(conn.Query("EXPLAIN " + statement.sql, statement.params))) {
            text += line + "\n";
        }
        return text;
    };
    // md5('12345') is 827ccb0eea8a706c4c34a16891f84e7b: one message of the board holds this part.
    BoardQuery rare;
    rare.content = "0eea8a706c4c";
    EXPECT_NE(plan(rare).find("board_content_trigrams"), std::string::npos) << plan(rare);
    BoardQuery common;
    common.content = "content";
    EXPECT_NE(plan(common).find("board_by_time"), std::string::npos) << plan(common);
    BoardQuery percent;
    percent.title = "%_";
    std::vector<std::string> rareTitles;
    std::vector<std::string> commonTitles;
    std::vector<std::string> percentTitles;
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) {
        const auto titles = [&](const BoardQuery& query, std::vector<std::string>& into) {
            tx.Board(group, query, std::nullopt, 3, [&](const BoardMessage& m) {
                into.push_back(m.title);
                return true;
            });
        };
        titles(rare, rareTitles);
        titles(common, commonTitles);
        titles(percent, percentTitles);
    });
    EXPECT_EQ(rareTitles, (std::vector<std::string>{"msg 12345"}));
    EXPECT_EQ(commonTitles, (std::vector<std::string>{"msg 20000", "msg 19999", "msg 19998"}));
    EXPECT_EQ(percentTitles, (std::vector<std::string>{"100%_done"}));
}

TEST(PgStore, AUniqueViolationIsAConflictAndChangesNothing) {
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    AddPeople(store);
    store.Transact(Store::Mode::Write,
                   [](StoreTx& tx) { tx.CreateGroup("同名", "", "zhangsan", At("2025-03-01 08:00:00")); });
    EXPECT_THROW(store.Transact(Store::Mode::Write,
                                [](StoreTx& tx) {
                                    tx.AddUser(NewUser{User{"newcomer", "新人", false}, std::nullopt, "h"});
                                    tx.CreateGroup("同名", "", "newcomer", At("2025-03-02 08:00:00"));
                                }),
                 StoreConflict);
    bool newcomer = true;
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) { newcomer = tx.FindUser("newcomer").has_value(); });
    EXPECT_FALSE(newcomer);
    // The id the rolled-back creation took is skipped, never given.
    GroupId next = 0;
    store.Transact(Store::Mode::Write,
                   [&](StoreTx& tx) { next = tx.CreateGroup("另一个", "", "zhangsan", At("2025-03-03 08:00:00")); });
    EXPECT_EQ(next, 3);
}

TEST(PgStore, ConcurrentChangesFromTwoStoresLoseNoUpdate) {
    TestDatabase db;
    PgStore first(db.Uri(), 4);
    PgStore second(db.Uri(), 4);
    AddPeople(first);
    GroupId group = 0;
    first.Transact(Store::Mode::Write,
                   [&](StoreTx& tx) { group = tx.CreateGroup("计数", "", "zhangsan", At("2025-03-01 08:00:00")); });
    // Each change reads the notice as a number and writes it back one higher: a lost update
    // would leave it short.
    std::vector<std::thread> writers;
    std::atomic<int> busy{0};
    for (PgStore* store : {&first, &second, &first, &second}) {
        writers.emplace_back([store, group, &busy] {
            for (int i = 0; i < 25; ++i) {
                // Four writers on one row may starve one past the store's retries on a slow
                // machine; it answers busy, changing nothing, and a client asks again.
                for (int attempt = 0;; ++attempt) {
                    try {
                        store->Transact(Store::Mode::Write, [&](StoreTx& tx) {
                            Group g = *tx.GroupById(group);
                            g.notice = std::to_string((g.notice.empty() ? 0 : std::stoi(g.notice)) + 1);
                            tx.UpdateGroup(g);
                        });
                        break;
                    } catch (const StoreBusy&) {
                        ++busy;
                        if (attempt == 20) return;
                    }
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_LT(busy.load(), 20) << "busy answers";
    std::string notice;
    first.Transact(Store::Mode::Read, [&](StoreTx& tx) { notice = tx.GroupById(group)->notice; });
    EXPECT_EQ(notice, "100");
    EXPECT_GT(first.Retries() + second.Retries(), 0u);
}

TEST(PgStore, ADatabaseThatGoesAwayFailsTheRequestAndServesOnceBack) {
    TestDatabase db;
    PgStore store(db.Uri(), 2);
    AddPeople(store);
    db.EndSessions(true);
    bool ran = false;
    EXPECT_THROW(store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        ran = true;
        tx.CreateGroup("停机时", "", "zhangsan", At("2025-03-01 08:00:00"));
    }),
                 std::runtime_error);
    EXPECT_FALSE(ran);
    db.Reopen();
    std::optional<Group> group;
    store.Transact(Store::Mode::Write,
                   [&](StoreTx& tx) { tx.CreateGroup("恢复后", "", "zhangsan", At("2025-03-01 08:00:00")); });
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) { group = tx.GroupByName("恢复后"); });
    EXPECT_TRUE(group.has_value());
    // A restart of the database (every session ended, new ones welcome) is not even noticed.
    db.EndSessions(false);
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) { group = tx.GroupByName("恢复后"); });
    EXPECT_TRUE(group.has_value());
}

TEST(PgStore, AConnectionLostInTheMiddleLeavesNothingHalfWritten) {
    TestDatabase db;
    PgStore store(db.Uri(), 1);
    AddPeople(store);
    EXPECT_THROW(store.Transact(Store::Mode::Write,
                                [&](StoreTx& tx) {
                                    tx.CreateGroup("半途", "", "zhangsan", At("2025-03-01 08:00:00"));
                                    db.EndSessions(false);
                                    tx.AddMember(tx.GroupByName("半途")->id, "alice", Role::Member);
                                }),
                 std::runtime_error);
    std::optional<Group> group = Group{};
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) { group = tx.GroupByName("半途"); });
    EXPECT_FALSE(group.has_value());
}

}  // namespace
