// The trigger sheet's I/O pages: the I/O control page sets one I/O line of the camera at a
// time (direction, input activation, debouncer, delays, output mode, strobe, counters); the
// advanced page sets trigger mix, the exposure-active signal window, the UART and the
// low-power exposure time.
#pragma once

#include "app/camera/TriggerSheet.h"

#include <optional>

class CUpDownCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The I/O control codes (odd reads, even writes).
namespace io_control {
enum Code : unsigned {
  kSupportedMode = 1, kGpioDir = 3, kOutputInverter = 7, kInputActivation = 9, kDebouncerTime = 11,
  kTriggerDelay = 15, kCounterSource = 19, kCounterValue = 21, kResetCounter = 24, kPwmSource = 29,
  kOutputMode = 31, kStrobeDelayMode = 33, kStrobeDelayTime = 35, kStrobeDuration = 37, kUserValue = 39,
  kUartEnable = 41, kUartBaudrate = 43, kUartLineMode = 45, kExpoActiveMode = 47, kExpoStartLine = 49,
  kExpoEndLine = 51,
};
}

// Reading a number edit of the I/O pages: trimmed; empty gives nothing (the setting is left
// unwritten); left-over text shows "ids_inputv" and gives false.
bool ReadDecimalField(QLineEdit* field, std::optional<uint32_t>& value);
// "Tx:": trimmed, empty is 0, else hexadecimal of which the low 8 bits count; left-over text
// shows "ids_inputv" and gives false.
bool ReadHexByteField(QLineEdit* field, uint8_t& value);

class CIoControlPage : public CTriggerSheetPage {
 public:
  CIoControlPage(CTriggerSheet* sheet, uint32_t lines, ICam* camera);
  void OnInitDialog() override;
  bool OnApply() override;
  bool IsInputSelected() const;
  void EnableLineControls(bool input, int outputMode);
  void OnLineSelect();
  void OnReset();

  QComboBox* lineSelect;        // 1615
  QComboBox* gpioMode;          // 1608
  QLabel* format;               // 1609
  QLineEdit* debouncer;         // 1614
  CUpDownCtrl* debouncerSpin;   // 1149
  QComboBox* activation;        // 1612
  QLineEdit* triggerDelay;      // 1624
  CUpDownCtrl* triggerDelaySpin;  // 1167
  QComboBox* counterSource;     // 1616
  QLineEdit* counterValue;      // 1618
  CUpDownCtrl* counterSpin;     // 1448
  QComboBox* outputMode;        // 1619
  QComboBox* inverter;          // 1610
  QComboBox* strobeDelayMode;   // 1621
  QLineEdit* strobeDelay;       // 1622
  CUpDownCtrl* strobeDelaySpin; // 1353
  QLineEdit* strobeDuration;    // 1613
  CUpDownCtrl* strobeDurationSpin;  // 1399
  QLineEdit* userValue;         // 1620
  CUpDownCtrl* userValueSpin;   // 1155
  QComboBox* pwmSource;         // 1617
  QPushButton* reset;           // 1623

 private:
  bool Read(unsigned line, unsigned code, int& value) const;
  uint32_t lines_;
  ICam* camera_;
};

class CIoAdvancedPage : public CTriggerSheetPage {
 public:
  CIoAdvancedPage(CTriggerSheet* sheet, ICam* camera, uint8_t* uartEnable, uint8_t* uartLineMode,
                  uint8_t* uartBaudrate);
  void OnInitDialog() override;
  bool OnApply() override;
  void EnableExposureLineControls();
  void OnUartEnable();
  void OnBaudRate();
  void OnLineMode();
  void OnSend();
  void OnRecv();
  void OnExposureActiveMode();

  QCheckBox* triggerMix;        // 1059
  QCheckBox* uartEnable;        // 1172
  QComboBox* baudRate;          // 1143
  QComboBox* lineMode;          // 1147
  QLineEdit* tx;                // 1041
  QPushButton* send;            // 1101
  QLineEdit* rx;                // 1050
  QPushButton* recv;            // 1131
  QComboBox* expoMode;          // 1156
  QLineEdit* expoStart;         // 1057
  CUpDownCtrl* expoStartSpin;   // 1149
  QLineEdit* expoEnd;           // 1044
  CUpDownCtrl* expoEndSpin;     // 1167
  QLabel* lowPowerLabel;        // 1141
  QLineEdit* lowPower;          // 1039

 private:
  bool HasLowPower() const;
  ICam* camera_;
  uint8_t *enable_, *lineModeByte_, *baudrate_;
};
