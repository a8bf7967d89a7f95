// The sample organisation the members-window suites share, and the tree the window shows for it.
#pragma once

#include "refhost/Organization.h"

namespace org {

// 公司 (the company, fourth in the host's list) holds 研发部 (with 前端组 and a user of its own),
// 市场部 and a user of its own.
refhost::Department Sample();

// The members window's tree for Sample(), as tree::Dump gives it.
inline constexpr wchar_t kSampleTree[] =
    L"部门架构 1/1 +\n"
    L"  研发部 1/0\n"
    L"    前端组 1/0\n"
    L"      zhangsan(张三) 3/3\n"
    L"      lisi(李四) 3/3\n"
    L"    wangwu(王五) 3/3\n"
    L"  市场部 1/0\n"
    L"    zhaoliu(赵六) 3/3\n"
    L"  ceo(钱总) 3/3\n";

}  // namespace org
