// The camera pane's two small dialogs: a network camera's address (CGigenetDlg) and an
// address in the camera's configuration memory (CAddressDlg).
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>

class QLineEdit;
class QRadioButton;

// An IPv4 field of four parts that can tell "no part filled".
class CIpAddressCtrl : public QWidget {
 public:
  explicit CIpAddressCtrl(QWidget* parent = nullptr);
  void SetAddress(uint32_t hostOrder);
  // Nothing when no part is filled; empty parts count as 0.
  std::optional<uint32_t> Address() const;
  QLineEdit* Part(int i) const { return parts_[size_t(i)]; }

 private:
  std::array<QLineEdit*, 4> parts_{};
};

// Network address record exchanged with the camera library as "ip".
struct GigeAddressRecord {
  static constexpr unsigned kSize = 49;
  uint8_t bytes[kSize];
  uint8_t Mode() const { return bytes[0]; }
  uint32_t Word(int offset) const;
  void SetWord(int offset, uint32_t v);
};

class CGigenetDlg : public QDialog {
 public:
  CGigenetDlg(GigeAddressRecord& record, QWidget* parent = nullptr);
  void accept() override;
  CIpAddressCtrl* AddressCtrl() const { return address_; }
  CIpAddressCtrl* MaskCtrl() const { return mask_; }

 private:
  GigeAddressRecord& record_;
  QRadioButton* lla_;
  QRadioButton* manual_;
  CIpAddressCtrl* address_;
  CIpAddressCtrl* mask_;
};

// Reads an unsigned 32-bit address: "0x"/"0X" hexadecimal, else decimal, white space around
// it ignored; nothing when characters remain or the number does not fit 32 bits.
std::optional<uint32_t> ParseEepromAddress(const QString& text);

class CAddressDlg : public QDialog {
 public:
  explicit CAddressDlg(QWidget* parent = nullptr);
  void accept() override;
  QLineEdit* Edit() const { return edit_; }
  uint32_t address = 0;

 private:
  QLineEdit* edit_;
};
