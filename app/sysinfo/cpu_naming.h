#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvarro {

// The family's decimal digits followed by the model's, read back as a 16-bit
// number (family 6, model 11 -> 611). Empty when the digits do not fit.
std::optional<int16_t> classificationCode(uint32_t family, uint32_t model);

// The model name for a vendor identification and classification code;
// "Unknown" for vendors and codes the table does not list.
QString modelName(const QString& vendor, std::optional<int16_t> code);

// kHz as MHz with exactly two decimals and no forced integer digit, then
// "MHz": 2394560 -> "2394.56MHz", 500 -> ".50MHz".
QString formatClockMHz(int32_t kiloHertz);

// A register as a signed 32-bit decimal: 0xBFEBFBFF -> "-1075053569".
QString registerText(uint32_t value);

// Type, family, model and stepping joined by "・".
QString signatureText(uint32_t type, uint32_t family, uint32_t model, uint32_t stepping);

}  // namespace kelvarro
