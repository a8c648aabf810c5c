// The option numbers of the camera object (ICam get_Option/put_Option) that the application
// names, once for the camera pane and the live windows, and the I/O control code it uses.
#pragma once

// ---- image ----------------------------------------------------------------------------------------
inline constexpr unsigned kOptionBitDepth = 6;
inline constexpr unsigned kOptionTone = 10;
inline constexpr unsigned kOptionDemosaic = 18;
inline constexpr unsigned kOptionBlackLevel = 21;
inline constexpr unsigned kOptionBinning = 23;
inline constexpr unsigned kOptionRotate = 24;
inline constexpr unsigned kOptionConversionGain = 25;
inline constexpr unsigned kOptionPixelFormat = 26;
inline constexpr unsigned kOptionSharpen = 30;
inline constexpr unsigned kOptionNoise = 53;
inline constexpr unsigned kOptionLowNoise = 56;
inline constexpr unsigned kOptionFullwell = 85;
// Pseudo colour: the two colours and the colour table.
inline constexpr unsigned kOptionPseudoFirst = 99, kOptionPseudoSecond = 100, kOptionPseudoTable = 101;
inline constexpr unsigned kOptionWbContinuous = 108;

// ---- frame rate and readout -----------------------------------------------------------------------
inline constexpr unsigned kOptionPreciseHigh = 44, kOptionPrecise = 45, kOptionBandwidth = 46, kOptionPreciseLow = 50;
inline constexpr unsigned kOptionOverclockMax = 92, kOptionOverclock = 93;
inline constexpr unsigned kOptionReadout = 105;

// ---- sensor ---------------------------------------------------------------------------------------
inline constexpr unsigned kOptionGlobalReset = 58;
inline constexpr unsigned kOptionAntiShutter = 75;
inline constexpr unsigned kOptionDefect = 86, kOptionHdrKB = 87, kOptionHdrThreshold = 88;
inline constexpr unsigned kOptionCds = 110;
inline constexpr unsigned kOptionMechanicalShutter = 118;
inline constexpr unsigned kOptionLane = 126, kOptionBias = 127, kOptionBiasRange = 128;

// ---- sequencer: the switch, the step count, and a step's exposure and gain (plus the step) --------
inline constexpr unsigned kOptionSequencerOn = 51, kOptionSequencerNumber = 52;
inline constexpr unsigned kOptionStepExposure = 0x1000000, kOptionStepGain = 0x2000000;

// ---- light source, power and lights ---------------------------------------------------------------
inline constexpr unsigned kOptionLightMax = 66, kOptionLight = 67;
inline constexpr unsigned kOptionLowPower = 102, kOptionTailLight = 106, kOptionIoLowPower = 111;

// ---- filter wheel: the slot count, the position, and whether the wheel keeps the count itself ----
inline constexpr unsigned kOptionWheelSlots = 72, kOptionWheelPosition = 73, kOptionWheelSlotOwner = 0x1002;

// ---- I/O control codes (ICam IoControl) ---------------------------------------------------------------
inline constexpr unsigned kIoControlBurstCounter = 18;
