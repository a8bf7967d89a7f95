/*
 * Builds the shared sample organisation from nested Dept calls, each taking a name, its
 * sub-departments, then its own users.
 */
#include "support/SampleOrganization.h"

#include "support/MembersFixture.h"

namespace org {

refhost::Department Sample() {
    return Dept(L"公司",
                {Dept(L"研发部", {Dept(L"前端组", {}, {{L"zhangsan", L"张三"}, {L"lisi", L"李四"}})},
                      {{L"wangwu", L"王五"}}),
                 Dept(L"市场部", {}, {{L"zhaoliu", L"赵六"}})},
                {{L"ceo", L"钱总"}});
}

}  // namespace org
