// Large organisations made up for tests and benchmarks: deterministic for a seed, Chinese
// department and person names, three levels below the company.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "refhost/Organization.h"

namespace refhost {
namespace {

// Characters and their romanised form are kept together, so one random pick extends a person's
// name and account alike.
struct Syllable {
    const wchar_t* hanzi;
    const wchar_t* pinyin;
};

constexpr Syllable kSurnames[] = {
    {L"王", L"wang"},  {L"李", L"li"},    {L"张", L"zhang"}, {L"刘", L"liu"},   {L"陈", L"chen"},
    {L"杨", L"yang"},  {L"黄", L"huang"}, {L"赵", L"zhao"},  {L"吴", L"wu"},    {L"周", L"zhou"},
    {L"徐", L"xu"},    {L"孙", L"sun"},   {L"马", L"ma"},    {L"朱", L"zhu"},   {L"胡", L"hu"},
    {L"郭", L"guo"},   {L"何", L"he"},    {L"高", L"gao"},   {L"林", L"lin"},   {L"罗", L"luo"},
    {L"郑", L"zheng"}, {L"梁", L"liang"}, {L"谢", L"xie"},   {L"宋", L"song"},  {L"唐", L"tang"},
    {L"韩", L"han"},   {L"冯", L"feng"},  {L"邓", L"deng"},  {L"曹", L"cao"},   {L"彭", L"peng"},
};

constexpr Syllable kGiven[] = {
    {L"伟", L"wei"},  {L"芳", L"fang"}, {L"娜", L"na"},   {L"敏", L"min"},   {L"静", L"jing"},
    {L"丽", L"li"},   {L"强", L"qiang"}, {L"磊", L"lei"}, {L"军", L"jun"},   {L"洋", L"yang"},
    {L"勇", L"yong"}, {L"艳", L"yan"},  {L"杰", L"jie"},  {L"娟", L"juan"},  {L"涛", L"tao"},
    {L"明", L"ming"}, {L"超", L"chao"}, {L"秀", L"xiu"},  {L"霞", L"xia"},   {L"平", L"ping"},
    {L"刚", L"gang"}, {L"英", L"ying"}, {L"华", L"hua"},  {L"建", L"jian"},  {L"文", L"wen"},
    {L"玲", L"ling"}, {L"辉", L"hui"},  {L"鹏", L"peng"}, {L"琳", L"lin"},   {L"斌", L"bin"},
};

constexpr const wchar_t* kRegions[] = {L"华北", L"华东", L"华南", L"华中", L"西南", L"西北", L"东北",
                                       L"北京", L"上海", L"广州", L"深圳", L"杭州", L"成都", L"武汉",
                                       L"南京", L"西安", L"重庆", L"天津", L"苏州", L"长沙"};

constexpr const wchar_t* kFunctions[] = {L"研发", L"市场", L"销售", L"财务", L"人力资源", L"行政",
                                         L"法务", L"采购", L"质量", L"运维", L"客服",     L"产品",
                                         L"设计", L"测试", L"培训", L"审计"};

// Takes a real array by reference, so passing a pointer fails to compile instead of giving a wrong
// size.
template <class T, size_t N>
constexpr size_t CountOf(const T (&)[N]) {
    return N;
}

// 1 to 99 in Chinese numerals (一, 十二, 三十五); larger numbers in digits.
std::wstring ChineseNumber(int n) {
    static constexpr wchar_t kDigits[] = L"零一二三四五六七八九";
    if (n < 1 || n > 99) return std::to_wstring(n);
    std::wstring text;
    // From 10 to 19 the tens digit is left out, so 10 is 十 and 20 is 二十. The zero at index 0 is
    // never used, as a zero unit adds nothing.
    if (n >= 20) text += kDigits[n / 10];
    if (n >= 10) text += L'十';
    if (n % 10) text += kDigits[n % 10];
    return text;
}

// The i-th of siblings named after a list: the list's names first, then numbered rounds.
template <size_t N>
std::wstring Nth(const wchar_t* const (&names)[N], size_t i, const wchar_t* suffix) {
    std::wstring name = names[i % N];
    // i counts from 0. With 20 regions, i = 20 starts the second round: names[0] plus 二, giving
    // 华北二事业部.
    if (i >= N) name += ChineseNumber(static_cast<int>(i / N) + 1);
    return name + suffix;
}

}  // namespace

std::vector<Department> GenerateOrganization(int departments, int users, unsigned seed) {
    // The engine's output is fixed by the C++ standard, and picks use % because the library's
    // distributions may differ between implementations. Adding, dropping or reordering a draw
    // changes everything generated after it for the same seed.
    std::mt19937 random(seed);
    const int total = std::max(departments, 0);
    // std::clamp needs its low bound not above its high one, so a total of 0 is handled apart.
    const int divisions = total == 0 ? 0 : std::clamp(total / 200, 1, total);
    // At most ten per division: 1000 departments give 5 divisions, 50 middle departments and 945
    // teams; 5 give 1, 4 and 0.
    const int middle = std::min(total - divisions, divisions * 10);
    const int teams = total - divisions - middle;

    Department company{L"星河科技集团", std::vector<Department>{}, std::vector<User>{}};
    for (int i = 0; i < divisions; ++i)
        company.departments->push_back({Nth(kRegions, static_cast<size_t>(i), L"事业部")});
    for (int j = 0; j < middle; ++j) {
        Department& division = (*company.departments)[static_cast<size_t>(j % divisions)];
        // The index is the division's current size, so each division starts again at the first
        // function name. With ten at most per division, the 16 names never reach a second round.
        division.departments->push_back(
            {Nth(kFunctions, division.departments->size(), L"部")});
    }
    // Teams go round the departments of the middle level, division by division.
    std::vector<Department*> middles;
    // These pointers stay valid because the vectors holding the departments no longer grow; teams
    // go into each department's own list.
    for (Department& division : *company.departments)
        for (Department& dept : *division.departments) middles.push_back(&dept);
    for (int k = 0; k < teams; ++k) {
        // The modulo cannot be by zero: teams are left over only when the middle level has its
        // full ten per division.
        Department& dept = *middles[static_cast<size_t>(k) % middles.size()];
        dept.departments->push_back({L"第" + ChineseNumber(static_cast<int>(dept.departments->size()) + 1) + L"组"});
    }

    // Where users go: one in twenty to a department that has sub-departments, the rest to the
    // ones without; with no department at all, to the company.
    std::vector<Department*> leaves, inner;
    // The lambda takes itself as a parameter, since it cannot call itself by name.
    auto sort = [&](auto& self, Department& dept) -> void {
        (dept.departments->empty() ? leaves : inner).push_back(&dept);
        for (Department& sub : *dept.departments) self(self, sub);
    };
    for (Department& division : *company.departments) sort(sort, division);
    // Keeps the pool below from being empty. The company is otherwise not in either pool and gets
    // no users directly.
    if (leaves.empty()) leaves.push_back(&company);

    for (int n = 0; n < users; ++n) {
        const Syllable& surname = kSurnames[random() % CountOf(kSurnames)];
        std::wstring name = surname.hanzi, account = surname.pinyin;
        const int given = 1 + static_cast<int>(random() % 2);
        for (int g = 0; g < given; ++g) {
            const Syllable& s = kGiven[random() % CountOf(kGiven)];
            name += s.hanzi;
            account += s.pinyin;
        }
        // Names may repeat, but the running number keeps accounts unique.
        account += std::to_wstring(n + 1);
        // With no inner departments the draw is skipped altogether.
        const bool toInner = !inner.empty() && random() % 20 == 0;
        std::vector<Department*>& pool = toInner ? inner : leaves;
        pool[random() % pool.size()]->users->push_back({std::move(account), std::move(name)});
    }

    std::vector<Department> top;
    top.push_back({L"外部联系人"});
    top.push_back({L"合作单位"});
    top.push_back({L"临时人员"});
    // Moved only now, since the pools point into the company until the last user is placed. The
    // three fixed entries and the company come on top of the requested count, so asking for 1000
    // departments gives 1004 by SizeOf.
    top.push_back(std::move(company));
    return top;
}

// Counts every level by recursion; an absent list adds nothing, like an empty one.
OrganizationSize SizeOf(const std::vector<Department>& departments) {
    OrganizationSize size;
    for (const Department& dept : departments) {
        ++size.departments;
        if (dept.users) size.users += static_cast<int>(dept.users->size());
        if (dept.departments) {
            const OrganizationSize below = SizeOf(*dept.departments);
            size.departments += below.departments;
            size.users += below.users;
        }
    }
    return size;
}

}  // namespace refhost
