/*
 * Fills a database that has no users with a demo company: a tree of departments, generated staff,
 * a few demo accounts that can be named in advance, and chat groups with settings, members and
 * board messages. SeedDemo first looks for users in a read transaction, hashes the demo passwords,
 * then writes everything in one write transaction, so a failure leaves no half-built company.
 * Inside it departments come first, then users, then groups, since each step uses ids or accounts
 * made before it. Names, members and texts are drawn from one Sequence, so adding or removing a
 * draw changes what follows it.
 */
#include "Seed.h"

#include <chrono>
#include <ctime>
#include <iterator>

namespace plexaro::server {
namespace {

// SeedDemo finds the department of the super user by comparing with 行政部, so that entry must keep
// its exact text.
const char* const kCentres[] = {"研发中心", "市场部", "销售部", "财务部", "人力资源部", "运营中心", "客户服务部", "行政部"};
const char* const kBranches[] = {"北京分部", "上海分部", "广州分部", "深圳分部", "成都分部", "武汉分部"};
const char* const kTeams[] = {"第一组", "第二组", "第三组", "第四组", "第五组"};
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡",
                                 "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
                              "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华", "玉", "文", "辉", "建",
                              "红", "鹏", "宇", "晨", "欣", "婷", "浩", "琳", "博", "凯", "雪", "瑞"};
// With 8 centres, 6 branches and 5 teams this makes 240 teams and 2400 staff; one more for each
// centre and branch gives 2456.
constexpr int kUsersPerTeam = 10;

struct GroupSeed {
    const char* name;
    const char* notice;
    const char* description;
    const char* limitType;
    int shareSize;
    int fileSize;
    // How many accounts are drawn, not the final size: a draw that hits someone already in the
    // group adds nobody.
    int members;
};

// Order matters: SeedDemo gives the demo accounts their roles by position (0, 1 and 2), and
// DemoAccounts describes those groups by name.
const GroupSeed kGroups[] = {
    {"研发中心技术交流群", "本周五下午三点在三楼会议室举行技术分享会，欢迎参加。", "研发中心的技术交流与问题讨论。",
     "doc;xls;ppt;pdf;zip", 4096, 50, 30},
    {"新产品发布项目组", "发布日期定于下月十五日，请各模块负责人按计划提交。", "新产品发布的计划、进度与风险。",
     "doc;pdf", 2048, 20, 18},
    {"读书会", "本月共读《人类简史》，月底交流读后感。", "每月一本书，自由参加。", "", 1024, 10, 25},
    {"羽毛球爱好者", "每周三晚七点，体育馆二号场。", "公司羽毛球活动的组织与报名。", "jpg;png", 512, 5, 12},
    {"华南区销售周报", "请于每周五中午前提交本周销售数据。", "华南区销售团队的周报与客户动态。", "xls;doc", 2048, 20, 20},
    {"财务制度答疑", "报销新规自下月一日起执行，详见附件。", "财务制度、报销流程的问题解答。", "pdf", 1024, 20, 15},
    {"客户服务知识库", "新版常见问题解答已更新。", "客户服务的案例、话术和经验分享。", "doc;pdf;txt", 4096, 30, 22},
    {"新员工入职群", "欢迎新同事！入职培训安排见群文件。", "新员工入职指引与答疑。", "", 2048, 20, 16},
    {"年会筹备组", "节目报名截止到本月二十日。", "公司年会的节目、场地与物资筹备。", "jpg;mp4;doc", 8192, 200, 10},
    {"运营数据周会", "周一上午十点线上会议，会议链接见公告。", "运营指标的周度回顾。", "xls;ppt", 2048, 20, 14},
};

struct MessageSeed {
    const char* title;
    const char* content;
    const char* memo;
};

const MessageSeed kMessages[] = {
    {"周会纪要", "讨论了本季度的重点工作和发布计划。", ""},
    {"服务器维护通知", "本周六凌晨两点至四点停机维护，请提前保存工作。", "运维部"},
    {"培训报名", "下周二举办项目管理培训，名额三十人。", "报名截止周一"},
    {"资料共享", "最新的行业分析报告已上传到群共享。", ""},
    {"假期安排", "国庆假期值班表已排好，请相互转告。", "行政部"},
    {"流程变更", "采购申请改为线上审批，纸质单据不再受理。", "自下月起"},
    {"表彰通报", "感谢各位在项目攻坚期间的付出。", ""},
    {"问题征集", "欢迎提出对办公系统的改进建议。", "匿名亦可"},
};

// A small deterministic generator, so that every seeded database looks the same.
class Sequence {
public:
    std::uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state_ = state_ * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the lowest 8 are dropped
        // and 24 are returned.
        return (state_ >> 8) & 0xFFFFFF;
    }
    // Gives 0 to n - 1; n must not be zero.
    std::size_t Below(std::size_t n) { return Next() % n; }

private:
    std::uint32_t state_ = 20250314u;
};

// A moment daysAgo days before today, secondsIntoDay into that local day.
Timestamp DayTime(int daysAgo, int secondsIntoDay) {
    // Only the calendar day of this moment is kept; the clock fields are replaced below. For
    // example, 34215 seconds becomes 9:30:15.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
    std::tm local{};
    localtime_r(&when, &local);
    local.tm_hour = secondsIntoDay / 3600;
    local.tm_min = secondsIntoDay / 60 % 60;
    local.tm_sec = secondsIntoDay % 60;
    // Lets mktime work out whether summer time applies on that day, rather than reuse the answer
    // for the current hour.
    local.tm_isdst = -1;
    return Timestamp(std::chrono::seconds(mktime(&local)));
}

}  // namespace

const std::vector<DemoAccount>& DemoAccounts() {
    static const std::vector<DemoAccount> accounts = {
        {"admin", "系统管理员", "superuser"},
        {"zhangsan", "张三", "owner of 研发中心技术交流群 and 新产品发布项目组"},
        {"lisi", "李四", "administrator of 研发中心技术交流群"},
        {"wangwu", "王五", "plain member of 研发中心技术交流群 and 读书会"},
        {"zhaoliu", "赵六", "in no group"},
    };
    return accounts;
}

bool SeedDemo(Store& store, const PasswordHasher& hasher, const std::string& password) {
    bool empty = false;
    // Assigns its result instead of accumulating, so a store that runs the work again still leaves
    // the right answer.
    store.Transact(Store::Mode::Read, [&](StoreTx& tx) { empty = !tx.HasUsers(); });
    if (!empty) return false;
    // Hash before the transaction: it is slow and needs no database.
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < DemoAccounts().size(); ++i) hashes.push_back(hasher.Hash(password));

    store.Transact(Store::Mode::Write, [&](StoreTx& tx) {
        // Another server may have filled the database while the passwords were hashed; checking
        // again inside the write transaction prevents a second set of rows.
        if (tx.HasUsers()) return;
        // The generator, the account list and the counter live inside the callback because the
        // store may run it again after a conflict; each attempt then starts from the same state.
        Sequence random;
        std::vector<std::string> generated;
        int number = 0;
        const auto addGenerated = [&](DeptId dept) {
            char account[16];
            // Accounts run from u00001 to u02456. The counter keeps them unique; the drawn names
            // may repeat.
            std::snprintf(account, sizeof account, "u%05d", ++number);
            std::string name = kSurnames[random.Below(std::size(kSurnames))];
            name += kGiven[random.Below(std::size(kGiven))];
            // About two names in three get a second given-name character.
            if (random.Below(3) != 0) name += kGiven[random.Below(std::size(kGiven))];
            tx.AddUser(NewUser{User{account, name, false}, dept, ""});
            generated.push_back(account);
        };
        DeptId firstTeam = 0;
        DeptId adminDept = 0;
        for (const char* centre : kCentres) {
            const DeptId centreId = tx.AddDepartment(std::nullopt, centre);
            if (std::string(centre) == "行政部") adminDept = centreId;
            addGenerated(centreId);
            for (const char* branch : kBranches) {
                const DeptId branchId = tx.AddDepartment(centreId, branch);
                addGenerated(branchId);
                for (const char* team : kTeams) {
                    const DeptId teamId = tx.AddDepartment(branchId, team);
                    // Zero means not set yet, so this keeps the first team of the first branch of
                    // the first centre, where the demo accounts other than admin are placed.
                    if (!firstTeam) firstTeam = teamId;
                    for (int i = 0; i < kUsersPerTeam; ++i) addGenerated(teamId);
                }
            }
        }
        for (std::size_t i = 0; i < DemoAccounts().size(); ++i) {
            const DemoAccount& demo = DemoAccounts()[i];
            const bool super = std::string(demo.account) == "admin";
            tx.AddUser(NewUser{User{demo.account, demo.name, super}, super ? adminDept : firstTeam, hashes[i]});
        }

        int groupIndex = 0;
        for (const GroupSeed& seed : kGroups) {
            const bool ownedByZhangsan = groupIndex < 2;
            // The owner is drawn only for groups from the third on; the first two take no number
            // from the sequence here.
            const std::string owner = ownedByZhangsan ? "zhangsan" : generated[random.Below(generated.size())];
            // Groups are created 40 to 31 days ago, before their oldest possible message, which is
            // 23 days old.
            const GroupId group = tx.CreateGroup(seed.name, seed.description, owner, DayTime(40 - groupIndex, 9 * 3600));
            // CreateGroup is given no notice, so it is stored by this update.
            tx.UpdateGroup(Group{group, seed.name, seed.notice, seed.description});
            tx.SetSettings(group, ShareSettings{seed.shareSize, 0, seed.fileSize, seed.limitType});
            // Collects the owner and administrators, so that board messages are published only by
            // people who manage the group.
            std::vector<std::string> managers{owner};
            if (groupIndex == 0) {
                tx.AddMember(group, "lisi", Role::Admin);
                managers.push_back("lisi");
            }
            if (groupIndex == 0 || groupIndex == 2) tx.AddMember(group, "wangwu", Role::Member);
            for (int i = 0; i < seed.members; ++i) {
                const std::string& account = generated[random.Below(generated.size())];
                // Skips the owner, the demo members and accounts drawn twice, keeping the role
                // they already have.
                if (tx.RoleIn(group, account)) continue;
                // The first draw becomes administrator, except in the first group, where lisi
                // already is. If that draw is skipped, no later one takes its place.
                const Role role = i == 0 && groupIndex != 0 ? Role::Admin : Role::Member;
                tx.AddMember(group, account, role);
                if (role == Role::Admin) managers.push_back(account);
            }
            // Three to eight messages; as there are eight texts, none repeats within a group.
            const std::size_t messages = 3 + random.Below(6);
            for (std::size_t m = 0; m < messages; ++m) {
                // Starting at the group's index gives neighbouring groups different first
                // messages; group 9 starts at text 9 % 8 = 1.
                const MessageSeed& text = kMessages[(groupIndex + m) % std::size(kMessages)];
                BoardMessage message;
                message.title = text.title;
                message.content = text.content;
                message.memo = text.memo;
                message.publisher = managers[random.Below(managers.size())];
                // Message m falls 3m to 3m + 2 days ago, so later ones are older and no two share
                // a range: m = 2 gives 6 to 8 days. The time of day lies between 8:00 and
                // 17:59:59.
                message.publishedAt = DayTime(static_cast<int>(m * 3 + random.Below(3)),
                                              static_cast<int>(8 * 3600 + random.Below(10 * 3600)));
                tx.AddMessage(group, message);
            }
            ++groupIndex;
        }
    });
    return true;
}

}  // namespace plexaro::server
