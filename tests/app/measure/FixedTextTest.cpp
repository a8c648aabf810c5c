// Numbers and texts written straight into bytes by the exports: every text the same, byte for
// byte, as the text objects the exports used to make.
#include "app/core/CsvFields.h"
#include "app/core/FixedText.h"

#include <QBuffer>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

TEST(FixedText, NumbersReadAsQtWritesThem) {
  std::vector<double> values = {0.0, -0.0, 0.125, 2.5, -2.5, 0.03125, 1.005, 2.675, 1e-9, -1e-9, -0.004, -0.005,
                                0.5, 1.5, 999.9999999, 123456789.125, 1099511627775.5, 1e15, -1e15, 1e300,
                                -1e300, 5e-324, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-12, 14);
  for (int i = 0; i < 20000; ++i) values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
  // Values on and next to ties of every number of decimals.
  for (int k = 0; k < 2000; ++k) {
    const double tie = (k + 0.5) / 64;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9), -tie});
  }
  int checked = 0;
  for (int decimals : {0, 1, 2, 3, 4, 6, 9, 12}) {
    for (double v : values) {
      const QString expected = QString::number(v, 'f', decimals);
      std::string bytes;
      AppendFixed(bytes, v, decimals);
      QByteArray array("x");
      AppendFixed(array, v, decimals);
      std::u16string wide = u"y";
      AppendFixed(wide, v, decimals);
      std::vector<char> room(FixedTextRoom(decimals));
      const size_t n = FixedChars(room.data(), v, decimals);
      ASSERT_EQ(std::string(room.data(), n), expected.toStdString()) << v << " " << decimals;
      ASSERT_EQ(bytes, expected.toStdString()) << v << " " << decimals;
      ASSERT_EQ(array, "x" + expected.toUtf8()) << v << " " << decimals;
      ASSERT_EQ(wide, u"y" + expected.toStdU16String()) << v << " " << decimals;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Numbers of up to eight digits are made in one go: every digit in every place, each length and
// the digits on both sides of the point read as Qt writes them.
TEST(FixedText, EightDigitNumbersReadAsQtWritesThem) {
  std::vector<uint32_t> units;
  for (uint32_t power = 1; power <= 100000000; power *= 10) units.insert(units.end(), {power - 1, power, power + 1});
  for (uint32_t digit = 1; digit <= 9; ++digit)
    for (uint32_t place = 1; place < 100000000; place *= 10) units.insert(units.end(), {digit * place, digit * 11111111});
  for (uint32_t i = 0; i < 60000; ++i) units.push_back(uint32_t((uint64_t(i) * 1234567 + 89) % 100000000));
  for (int decimals : {0, 1, 2, 4, 7}) {
    const double scale = std::pow(10.0, decimals);
    for (uint32_t u : units) {
      for (double v : {double(u) / scale, -double(u) / scale}) {
        char room[FixedTextRoom(7)];
        const size_t n = FixedChars(room, v, decimals);
        ASSERT_EQ(std::string(room, n), QString::number(v, 'f', decimals).toStdString()) << u << " " << decimals;
      }
    }
  }
}

TEST(FixedText, TextsAndFieldsReadAsQtWritesThem) {
  const std::u16string texts[] = {u"",
                                  u"plain 12.50",
                                  u"12,5",
                                  u"say \"hi\"",
                                  u"two\nlines",
                                  u"cr\r",
                                  u"Gr\u00fc\u00dfe \u20ac",
                                  u"\U0001F600 face",
                                  std::u16string(1, char16_t(0xD800)) + u"lone high",
                                  u"lone low" + std::u16string(1, char16_t(0xDC00)),
                                  u"high at the end" + std::u16string(1, char16_t(0xDBFF)),
                                  u"\u00e9,\u00e9"};
  for (const std::u16string& t : texts) {
    const QString q = QString::fromStdU16String(t);
    std::string bytes = "a,";
    AppendUtf8(bytes, t);
    EXPECT_EQ(bytes, "a," + q.toStdString()) << q.toStdString();
    std::string line = "1,";
    CsvAppendWideField(line, t);
    EXPECT_EQ(QByteArray::fromStdString(line), "1," + CsvQuote(q.toUtf8())) << q.toStdString();
  }
}

// Long category names and notes: a field is written whole, never cut at a byte count that could
// split a character (an old writer stopped at 1023 bytes).
TEST(FixedText, WideFieldsAreWrittenWholePastAThousandBytes) {
  const std::u16string texts[] = {std::u16string(1022, u'a') + u"\u00e9\u00e9 tail",  // 2-byte letter on byte 1023
                                  std::u16string(1021, u'b') + u"\u20ac, end",          // 3-byte sign across it
                                  std::u16string(700, u'\u00fc') + u"\"q\"",            // 1400 bytes, quoted
                                  std::u16string(3000, u'c')};
  for (const std::u16string& t : texts) {
    const QByteArray expected = CsvQuote(QString::fromStdU16String(t).toUtf8());
    ASSERT_GT(expected.size(), 1023);
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_TRUE(CsvWriteWideField(buffer, t));
    EXPECT_EQ(expected, buffer.data()) << t.size();
    std::string line;
    CsvAppendWideField(line, t);
    EXPECT_EQ(expected, QByteArray::fromStdString(line)) << t.size();
  }
}

}  // namespace
