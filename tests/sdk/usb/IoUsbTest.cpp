// The I/O dispatcher of the USB cameras against the simulated camera's I/O registers.
#include "sdk/usb/IoUsb.h"
#include "tests/sdk/usb/UsbOpenFixture.h"

namespace {

// Each test gets its own opened camera and a CIoUsb on top of it, and checks mostly what reached
// the registers. Settings are written from 0xEC00 upwards, while readings come from the same
// offset at 0xEA00. The simulated camera does not link the two for the tests, so they store or
// copy the 0xEA values themselves before reading a setting back.
class IoUsbTest : public UsbOpenedTest {
 protected:
  void SetUp() override {
    UsbOpenedTest::SetUp();
    u = Open();
    io = std::make_unique<CIoUsb>(u.get());
  }
  // Reads one setting. The odd start value exposes a type that answers S_OK without storing a
  // result.
  int Get(unsigned line, unsigned type) {
    int v = -12345;
    EXPECT_EQ(io->IoControl(line, type, 0, &v), S_OK);
    return v;
  }
  // The dispatcher holds the raw pointer of this camera. Members are destroyed in reverse order,
  // so the camera must stay declared first to outlive it.
  std::unique_ptr<CUsb> u;
  std::unique_ptr<CIoUsb> io;
};

// Both lines share one direction register, so a change has to start from the reading at 0xEA04 and
// alter a single bit.
TEST_F(IoUsbTest, GpioDirectionKeepsTheOtherLine) {
  // The device reports in 0xEA04 what was written to 0xEC04.
  ASSERT_EQ(io->IoControl(2, 4, 1, nullptr), S_OK);
  cam->SetReg(0xEA04, cam->Reg(0xEC04));
  ASSERT_EQ(io->IoControl(3, 4, 1, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC04), 3);
  cam->SetReg(0xEA04, cam->Reg(0xEC04));
  ASSERT_EQ(io->IoControl(2, 4, 0, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC04), 2);
  cam->SetReg(0xEA04, 2);
  EXPECT_EQ(Get(2, 3), 0);
  EXPECT_EQ(Get(3, 3), 1);
  EXPECT_EQ(Get(1, 3), 1);
  cam->ClearRequests();
  EXPECT_EQ(io->IoControl(1, 4, 1, nullptr), S_FALSE);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(IoUsbTest, TriggerDelayReachesTheGroupOfTheTriggerSource) {
  ASSERT_EQ(io->IoControl(0, 14, 0, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC01), 0);
  cam->ClearRequests();
  ASSERT_EQ(io->IoControl(0, 16, 100, nullptr), S_OK);
  // One microsecond is 50 ticks, so 100 becomes 5000.
  EXPECT_EQ(io->TriggerDelayTicks(0), 5000u);
  // Every change sends all four groups, high word before low word. Source 0 belongs to group 0,
  // whose low word is 0xEC12.
  EXPECT_EQ(Writes(), (Pairs{{0xEC11, 0}, {0xEC12, 5000}, {0xEC13, 0}, {0xEC14, 0}, {0xEC15, 0}, {0xEC16, 0},
                             {0xEC17, 0}, {0xEC18, 0}}));
  cam->SetReg(0xEA11, 0);
  cam->SetReg(0xEA12, 5000);
  EXPECT_EQ(Get(0, 15), 100);

  // Source 3 follows the counter source; 7 reaches no group.
  ASSERT_EQ(io->IoControl(0, 20, 7, nullptr), S_OK);
  ASSERT_EQ(io->IoControl(0, 14, 3, nullptr), S_OK);
  cam->ClearRequests();
  ASSERT_EQ(io->IoControl(0, 16, 300, nullptr), S_OK);
  // All eight registers go out again although no group took the 300, and reading the delay then
  // gives 0.
  EXPECT_EQ(Writes().size(), 8u);
  EXPECT_EQ(Writes()[1].second, 5000);  // group 0 keeps its delay
  EXPECT_EQ(Get(0, 15), 0);

  // Large delays use both words: 2,000,000 us is 100,000,000 ticks.
  ASSERT_EQ(io->IoControl(0, 14, 5, nullptr), S_OK);
  ASSERT_EQ(io->IoControl(0, 16, 2000000, nullptr), S_OK);
  // Source 5 selects group 3, the last register pair. 100,000,000 splits into 1525 in the high
  // word and 57600 in the low word.
  EXPECT_EQ(io->TriggerDelayTicks(3), 100000000u);
  EXPECT_EQ(cam->Reg(0xEC17), 100000000u >> 16);
  EXPECT_EQ(cam->Reg(0xEC18), 100000000u & 0xFFFF);
}

TEST_F(IoUsbTest, StrobeDelayModesShareTheSetting) {
  ASSERT_EQ(io->IoControl(0, 34, 1, nullptr), S_OK);
  // Choosing the mode is only remembered; the next delay written decides by it which register pair
  // gets the value.
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Get(0, 33), 1);
  ASSERT_EQ(io->IoControl(0, 36, 40, nullptr), S_OK);
  // Mode 1 puts 40 * 50 = 2000 ticks into 0xEC20 and 0xEC21 and clears the pair of the other mode.
  EXPECT_EQ(Writes(), (Pairs{{0xEC20, 0}, {0xEC21, 2000}, {0xEC1C, 0}, {0xEC1D, 0}}));
  for (uint16_t r = 0xEC1C; r <= 0xEC21; ++r) cam->SetReg(uint16_t(r - 0x200), cam->Reg(r));
  EXPECT_EQ(Get(0, 35), 40);
  ASSERT_EQ(io->IoControl(0, 34, 0, nullptr), S_OK);
  // In mode 0 the same type no longer reports the 2000 ticks still held at 0xEA21.
  EXPECT_EQ(Get(0, 35), 0);

  ASSERT_EQ(io->IoControl(0, 38, 3, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC1F), 150);
  cam->SetReg(0xEA1E, 0);
  cam->SetReg(0xEA1F, 151);  // 3.02 us rounds to 3
  EXPECT_EQ(Get(0, 37), 3);
}

TEST_F(IoUsbTest, InverterBitsAndOutputModes) {
  ASSERT_EQ(io->IoControl(2, 8, 1, nullptr), S_OK);
  EXPECT_EQ(Writes(), (Pairs{{0xEC22, 5}}));
  cam->SetReg(0xEA22, 5);
  EXPECT_EQ(Get(1, 7), 0);
  EXPECT_EQ(Get(2, 7), 1);
  EXPECT_EQ(Get(0, 7), 0);

  EXPECT_EQ(io->IoControl(0, 32, 2, nullptr), E_INVALIDARG);
  ASSERT_EQ(io->IoControl(3, 32, 4, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC1B), 4);
}

TEST_F(IoUsbTest, CountersPulsesAndLevels) {
  EXPECT_EQ(io->IoControl(0, 18, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(io->IoControl(0, 22, 0, nullptr), E_INVALIDARG);
  cam->ClearRequests();
  ASSERT_EQ(io->IoControl(0, 24, 0, nullptr), S_OK);
  // Starting from 0 gives one rising edge whatever the register held before, and the last write
  // leaves it low.
  EXPECT_EQ(Writes(), (Pairs{{0xEC27, 0}, {0xEC27, 1}, {0xEC27, 0}}));

  EXPECT_EQ(io->IoControl(0, 62, 10, nullptr), E_INVALIDARG);
  EXPECT_EQ(Get(0, 61), 0);
  ASSERT_EQ(io->IoControl(2, 62, 10, nullptr), S_OK);
  ASSERT_EQ(io->IoControl(3, 64, 11, nullptr), S_OK);
  ASSERT_EQ(io->IoControl(1, 66, 12, nullptr), S_OK);
  EXPECT_EQ(cam->Reg(0xEC78), 10);
  EXPECT_EQ(cam->Reg(0xEC7C), 11);
  EXPECT_EQ(cam->Reg(0xEC77), 12);
  EXPECT_EQ(Get(2, 61), 10);
  EXPECT_EQ(Get(3, 63), 11);

  cam->SetReg(0xEA80, 77);
  cam->SetReg(0xEA81, 78);
  EXPECT_EQ(Get(0, 67), 77);
  EXPECT_EQ(Get(2, 67), 78);
  EXPECT_EQ(Get(1, 67), 0);

  cam->SetReg(0xEA4B, 0b101);
  EXPECT_EQ(Get(0, 59), 1);
  EXPECT_EQ(Get(2, 59), 0);
  EXPECT_EQ(Get(3, 59), 1);
  int v = 0;
  EXPECT_EQ(io->IoControl(1, 59, 0, &v), E_INVALIDARG);
  EXPECT_EQ(io->IoControl(4, 59, 0, &v), E_INVALIDARG);
}

TEST_F(IoUsbTest, FixedAnswersUnknownTypesAndFailures) {
  EXPECT_EQ(Get(0, 1), 1);
  EXPECT_EQ(Get(1, 1), 2);
  EXPECT_EQ(Get(2, 1), 3);
  EXPECT_EQ(Get(5, 1), 1);
  EXPECT_EQ(Get(0, 5), 5);
  EXPECT_EQ(Get(3, 5), 2);
  CIoUsb fixed(u.get(), 50.0, false);
  int v = 0;
  ASSERT_EQ(fixed.IoControl(3, 1, 0, &v), S_OK);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(fixed.IoControl(3, 3, 0, &v), S_OK);
  EXPECT_EQ(v, 1);
  for (unsigned type : {0u, 2u, 6u, 23u, 25u, 28u, 57u, 60u, 68u, 70u, 72u, 200u})
    EXPECT_EQ(io->IoControl(0, type, 0, &v), E_NOTIMPL) << type;

  // Reads whose failure the type returns, against reads that leave 0.
  cam->FailRequest(0x0A, usb::UsbStatus::Stall, -1);
  EXPECT_TRUE(FAILED(io->IoControl(0, 13, 0, &v)));
  EXPECT_TRUE(FAILED(io->IoControl(0, 41, 0, &v)));
  // A nonzero start value proves that the failed read stored the 0.
  v = 9;
  EXPECT_EQ(io->IoControl(0, 9, 0, &v), S_OK);
  EXPECT_EQ(v, 0);
}

TEST_F(IoUsbTest, UartAndQuietTriggerSource) {
  const uint8_t bytes[3] = {0x41, 0x42, 0x43};
  EXPECT_EQ(io->WriteUart(bytes, 3), 3);
  EXPECT_EQ(Writes(), (Pairs{{0xEC58, 0x41}, {0xEC58, 0x42}, {0xEC58, 0x43}}));
  cam->SetReg(0xEA60, 0x1234);
  uint8_t rx[2] = {};
  EXPECT_EQ(io->ReadUart(rx), 2);
  // One 16-bit register read yields two bytes, the low one first: 0x34, then 0x12.
  EXPECT_EQ(rx[0] | rx[1] << 8, 0x1234);
  cam->ClearRequests();
  ASSERT_EQ(io->IoControl(0, 42, 1, nullptr), S_OK);
  ASSERT_EQ(io->IoControl(0, 46, 0, nullptr), S_OK);
  EXPECT_EQ(Writes(), (Pairs{{0xEC04, 0}, {0xEC56, 1}, {0xEC57, 0}, {0xEC59, 1}}));

  cam->ClearRequests();
  // The quiet form changes only the remembered source; not even a read goes to the camera.
  io->SetTriggerSourceQuiet(2);
  EXPECT_EQ(u->triggerSource_, 2);
  EXPECT_TRUE(cam->Requests().empty());
}

}  // namespace
