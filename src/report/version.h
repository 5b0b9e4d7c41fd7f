// The version text and the footer of the status report.
#pragma once

namespace tarn {

constexpr const char kVersionNumber[] = "1.0.0";       // the number alone, for machines
constexpr const char kVersionText[] = "TARN v1.0.0";        // 11 characters
constexpr const char kFooterText[] = "TARN token service";  // 18 characters

}  // namespace tarn
