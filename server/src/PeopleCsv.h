// The CSV file the administrators import people and departments from (README, "Administering
// the organisation"): UTF-8 with or without a byte-order mark, comma-separated, fields quoted
// with double quotes as usual (a quote inside doubled, line breaks allowed inside quotes), a
// header naming the columns in any order:
//
//   account     the account (1 to 64 characters, no spaces); empty: the row only makes sure
//               its department exists
//   name        the display name (required with an account)
//   department  the department's path from the top, names separated by "/" (spaces around
//               each name are dropped); missing departments are made; empty: none
//   superuser   optional column: "1" a superuser, "0" or empty not
//
// The whole file is read and checked before anything is applied; an error names the line and
// the column.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plexaro::server {

struct CsvPerson {
    std::size_t line = 0;  // where the record starts, from 1
    std::string account;
    std::string name;
    std::vector<std::string> department;  // the path's names, top first
    bool super = false;
};

// Says where: "line 4, column 3 (department): ...", or "line 1: ..." for a whole record.
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<CsvPerson> ReadPeopleCsv(std::string_view text);

// The account names the administration commands and the import take: 1 to 64 characters of
// UTF-8, none of them white space or a control or format character. "" when it is one, else why not.
std::string AccountProblem(std::string_view account);
// A display or department name in its normal form (as group names are kept: NormalGroupName);
// throws std::invalid_argument saying why it is not one.
std::string NormalName(std::string_view name);

}  // namespace plexaro::server
