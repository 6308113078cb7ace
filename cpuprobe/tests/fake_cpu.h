#pragma once

#include "brennix/cpu.h"

#include <map>

// A processor that answers CPUID from a table; unlisted leaves read as 0.
class FakeCpu final : public brennix::Cpu {
public:
    explicit FakeCpu(std::map<uint32_t, CpuidRegisters> leaves) : m_leaves(std::move(leaves)) {}

    CpuidRegisters cpuid(uint32_t leaf) const override {
        ++m_calls;
        const auto found = m_leaves.find(leaf);
        return found == m_leaves.end() ? CpuidRegisters{} : found->second;
    }

    int calls() const { return m_calls; }

private:
    std::map<uint32_t, CpuidRegisters> m_leaves;
    mutable int m_calls = 0;
};
