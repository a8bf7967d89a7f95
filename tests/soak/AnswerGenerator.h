// Answer texts of every shape the module's answer handling may meet, made from a seed: every
// known "Content" and "Action" with keys missing, values of the wrong kind (a number, an object,
// a list, null or a flag where a text belongs, and a text where a number, list or object
// belongs), empty values, very long texts (up to 1 MiB), Chinese and other non-ASCII texts, lone
// surrogates, lists with thousands of items or none, nesting hundreds deep, duplicate keys,
// numbers at and beyond the 32-bit limits, and texts the host's parser refuses.
//
// Each answer depends only on the seed and its number, so a run can start again after any answer
// (the long run does after a crash) and every answer can be made again on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct GeneratedAnswer {
    std::wstring text;
    std::string kind;   // what it started from: "GetUserRole", "1001" ... "2003", "other", "refused"
    std::string shape;  // what was done to it: "well-formed", "missing key", ... (see Shapes())
};

class AnswerGenerator {
public:
    explicit AnswerGenerator(std::uint64_t seed) : m_seed(seed) {}

    GeneratedAnswer Make(std::uint64_t number) const;

    // Every kind and every shape Make gives.
    static const std::vector<std::string>& Kinds();
    static const std::vector<std::string>& Shapes();

private:
    std::uint64_t m_seed;
};

}  // namespace soak
