/*
 * Turns constant tables of commands into Qt menus and finds tool bar tables by number. An entry
 * with a sub table is a popup, one without a key is a separator, and the others are commands.
 * LoadMenuBar and LoadPopupMenu get a table from FindMenuResource and pass its popups to
 * AppendMenuItems, which calls itself for nested ones. Several menus point at the same sub tables,
 * but each load makes new actions. Texts come from LoText, and commands and popups keep their text
 * key in the "lokyraKey" property.
 */
#include "app/widgets/Resources.h"

#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// 0 cannot end a table, because popups and separators carry id 0; all bits set is an id that no
// entry uses.
constexpr uint32_t kEnd = ~0u;
// A separator is told by its null key, not by its id: {0, "idm_edit", kEdit} also has id 0 but is
// a popup.
constexpr MenuItem kSep{0, nullptr, nullptr};
// Every menu table must close with this entry. The tables carry no length, so a walk without it
// would run past the array. Its key is null as well, so a loop has to test the id before it looks
// at the key.
constexpr MenuItem kEndItem{kEnd, nullptr, nullptr};

// The report entries: the template list replaces the placeholder each time the menu shows.
const MenuItem kReport[] = {{30650, "idm_30650", nullptr}, kEndItem};
// The recent files: the list replaces the placeholder each time the menu shows.
const MenuItem kRecent[] = {{57616, "idm_57616", nullptr}, kEndItem};
// File of menu 130: kFileMain128 without 31393, 30252, 30202 and 30253. kReport and kRecent stand
// above it because an entry can only point at an array already declared.
const MenuItem kFileM[] = {{57601, "idm_57601", nullptr}, {57603, "idm_57603", nullptr}, {57604, "idm_57604", nullptr},
                           {30248, "idm_30248", nullptr}, {31405, "idm_31405", nullptr}, kSep,
                           {31516, "idm_31516", nullptr}, {0, "idm_report", kReport}, kSep,
                           {0, "idm_recent", kRecent}, kSep, {57665, "idm_57665", nullptr}, kEndItem};
// The main menus' File: opening videos, addresses and broadcasts, saving and stacking.
const MenuItem kFileMain[] = {{57601, "idm_57601", nullptr}, {31393, "idm_31393", nullptr},
                              {30252, "idm_30252", nullptr}, {30202, "idm_30202", nullptr}, kSep,
                              {57603, "idm_57603", nullptr}, {57604, "idm_57604", nullptr},
                              {30248, "idm_30248", nullptr}, {31405, "idm_31405", nullptr}, kSep,
                              {30253, "idm_30253", nullptr}, kSep, {0, "idm_recent", kRecent}, kSep,
                              {57665, "idm_57665", nullptr}, kEndItem};
// The microscopy edition's also carries the reports.
const MenuItem kFileMain128[] = {{57601, "idm_57601", nullptr}, {31393, "idm_31393", nullptr},
                                 {30252, "idm_30252", nullptr}, {30202, "idm_30202", nullptr}, kSep,
                                 {57603, "idm_57603", nullptr}, {57604, "idm_57604", nullptr},
                                 {30248, "idm_30248", nullptr}, {31405, "idm_31405", nullptr}, kSep,
                                 {30253, "idm_30253", nullptr}, kSep, {31516, "idm_31516", nullptr},
                                 {0, "idm_report", kReport}, kSep, {0, "idm_recent", kRecent}, kSep,
                                 {57665, "idm_57665", nullptr}, kEndItem};
// Menus 128, 129 and 130 point at this one table, so an entry added or moved here changes all
// three bars.
const MenuItem kEdit[] = {{57635, "idm_57635", nullptr}, {57634, "idm_57634", nullptr}, {57637, "idm_57637", nullptr},
                          {30773, "idm_30773", nullptr}, {30231, "idm_30231", nullptr}, kSep,
                          {30778, "idm_30778", nullptr}, {30777, "idm_30777", nullptr}, kSep,
                          {31526, "idm_31526", nullptr}, kEndItem};
// The mouse tools of the image views (the tools toolbar carries them too).
const MenuItem kMouseTools[] = {{30775, "idm_30775", nullptr}, {30774, "idm_30774", nullptr},
                                {31564, "idm_31564", nullptr}, kEndItem};
// The order of the selected measurement objects in their layer.
const MenuItem kZOrder[] = {{30950, "idm_30950", nullptr}, {30951, "idm_30951", nullptr}, {30952, "idm_30952", nullptr},
                            {30953, "idm_30953", nullptr}, kEndItem};
// The frames of a SER or playback view.
const MenuItem kFrames[] = {{31446, "idm_31446", nullptr}, {31448, "idm_31448", nullptr}, kEndItem};
// The image database (microscopy edition).
const MenuItem kDbSetup[] = {{31634, "idm_31634", nullptr}, {31636, "idm_31636", nullptr}, kEndItem};
// Reached from the View menus of 128 and 130; kView129 has no entry for it.
const MenuItem kDatabase[] = {{0, "idm_dbsetup", kDbSetup},  kSep, {31627, "idm_31627", nullptr},
                              {31637, "idm_31637", nullptr}, kSep, {31648, "idm_31648", nullptr},
                              kSep, {31653, "idm_31653", nullptr}, kEndItem};
// View of menu 130. It opens with the same eight commands as kView128, leaves out 30771 and 31476
// and adds the frames submenu. The lists are separate, so a change meant for both has to be made
// twice.
const MenuItem kViewM[] = {{30235, "idm_30235", nullptr}, {30987, "idm_30987", nullptr}, {30988, "idm_30988", nullptr},
                           {30859, "idm_30859", nullptr}, {30989, "idm_30989", nullptr}, {30860, "idm_30860", nullptr},
                           {31451, "idm_31451", nullptr}, {31671, "idm_31671", nullptr}, kSep,
                           {30234, "idm_30234", nullptr}, kSep, {31174, "idm_31174", nullptr}, kSep,
                           {0, "idm_frames", kFrames}, kSep, {0, "idm_database", kDatabase}, kEndItem};
const MenuItem kView128[] = {{30235, "idm_30235", nullptr}, {30987, "idm_30987", nullptr}, {30988, "idm_30988", nullptr},
                             {30859, "idm_30859", nullptr}, {30989, "idm_30989", nullptr}, {30860, "idm_30860", nullptr},
                             {31451, "idm_31451", nullptr}, {31671, "idm_31671", nullptr}, kSep,
                             {30771, "idm_30771", nullptr}, {31476, "idm_31476", nullptr}, kSep,
                             {30234, "idm_30234", nullptr}, kSep, {31174, "idm_31174", nullptr}, kSep,
                             {0, "idm_database", kDatabase}, kEndItem};
// Here 31446 and 31448 stand directly in the menu, where kViewM has them in the kFrames submenu.
const MenuItem kView129[] = {{30235, "idm_30235", nullptr}, {30987, "idm_30987", nullptr}, {30988, "idm_30988", nullptr},
                             {31451, "idm_31451", nullptr}, kSep, {30771, "idm_30771", nullptr},
                             {31476, "idm_31476", nullptr}, kSep, {30234, "idm_30234", nullptr}, kSep,
                             {31174, "idm_31174", nullptr}, kSep, {31441, "idm_31441", nullptr},
                             {31447, "idm_31447", nullptr}, {31450, "idm_31450", nullptr},
                             {31458, "idm_31458", nullptr}, kSep, {31446, "idm_31446", nullptr},
                             {31448, "idm_31448", nullptr}, kEndItem};
// The camera list: one entry per device from 31201, filled when the popup opens (as the length
// units are).
const MenuItem kCameras[] = {{31201, "idm_31201", nullptr}, kEndItem};
const MenuItem kCapture128[] = {{0, "idm_cameras", kCameras}, kSep, {30835, "idm_30835", nullptr},
                                {30844, "idm_30844", nullptr}, {30823, "idm_30823", nullptr},
                                {30201, "idm_30201", nullptr}, {31246, "idm_31246", nullptr}, kSep,
                                {31477, "idm_31477", nullptr}, {31685, "idm_31685", nullptr}, kSep,
                                {30985, "idm_30985", nullptr}, {30236, "idm_30236", nullptr}, kEndItem};
// The entries of kCapture128 in the same order, with 31452 put in after 30823 and 31402 in a group
// of its own at the end.
const MenuItem kCapture129[] = {{0, "idm_cameras", kCameras}, kSep, {30835, "idm_30835", nullptr},
                                {30844, "idm_30844", nullptr}, {30823, "idm_30823", nullptr},
                                {31452, "idm_31452", nullptr}, {30201, "idm_30201", nullptr},
                                {31246, "idm_31246", nullptr}, kSep,
                                {31477, "idm_31477", nullptr}, {31685, "idm_31685", nullptr}, kSep,
                                {30985, "idm_30985", nullptr}, {30236, "idm_30236", nullptr}, kSep,
                                {31402, "idm_31402", nullptr}, kEndItem};
// The commands over several open images.
const MenuItem kMultiImage[] = {{31078, "idm_31078", nullptr}, {30244, "idm_30244", nullptr}, {30261, "idm_30261", nullptr},
                                {30920, "idm_30920", nullptr}, kEndItem};
// Serves menus 128 and 129. Menu 130 uses kImage130 instead and has kMultiImage in its Process
// menu.
const MenuItem kImage[] = {{30780, "idm_30780", nullptr}, {30903, "idm_30903", nullptr}, kSep,
                           {31663, "idm_31663", nullptr}, {31409, "idm_31409", nullptr}, kSep,
                           {0, "idm_multiimage", kMultiImage}, kEndItem};
// 31439 is also in kMeasurements, and menus 128 and 130 carry both tables. As loaded, each of
// these bars has two actions named cmd_31439, so code that enables or checks the command must
// reach both and not stop at the first one found.
const MenuItem kLayer[] = {{30505, "idm_30505", nullptr}, {31105, "idm_31105", nullptr}, {30503, "idm_30503", nullptr},
                           {31106, "idm_31106", nullptr}, {31104, "idm_31104", nullptr}, kSep,
                           {31579, "idm_31579", nullptr}, {31580, "idm_31580", nullptr}, kSep,
                           {31587, "idm_31587", nullptr}, {31588, "idm_31588", nullptr}, kSep,
                           {0, "idm_zorder", kZOrder}, {31439, "idm_31439", nullptr}, kSep,
                           {31108, "idm_31108", nullptr}, kEndItem};
const MenuItem kOptions[] = {{31631, "idm_31631", nullptr}, kEndItem};
// Window of menu 130. Menus 128 and 129 use kWindowMain, which has these three commands among
// others.
const MenuItem kWindow[] = {{57650, "idm_57650", nullptr}, {57651, "idm_57651", nullptr}, kSep,
                            {30251, "idm_30251", nullptr}, kEndItem};
const MenuItem kHelp[] = {{57667, "idm_57667", nullptr}, kSep, {57664, "idm_57664", nullptr}, kEndItem};

// The same entries as kStripFile, which is a submenu of popup 405; a change here does not reach
// that one.
const MenuItem k346Items[] = {{31190, "idm_31190", nullptr}, kSep, {31098, "idm_31098", nullptr},
                              {31099, "idm_31099", nullptr}, {31100, "idm_31100", nullptr}, kEndItem};
const MenuItem k345Items[] = {{31384, "idm_31384", nullptr}, {31385, "idm_31385", nullptr}, {31176, "idm_31176", nullptr},
                              {31177, "idm_31177", nullptr}, {31178, "idm_31178", nullptr}, {31179, "idm_31179", nullptr},
                              {31180, "idm_31180", nullptr}, {31181, "idm_31181", nullptr}, {31182, "idm_31182", nullptr},
                              {31183, "idm_31183", nullptr}, kSep, {31185, "idm_31185", nullptr},
                              {31186, "idm_31186", nullptr}, {31187, "idm_31187", nullptr}, kEndItem};
// The end marker alone gives an empty popup: the pointer to this table is not null, so
// AppendMenuItems adds the submenu and its walk stops at once. A null pointer in its place would
// turn the entry into a command with id 0.
const MenuItem kLengthUnit[] = {kEndItem};
const MenuItem kPreset[] = {{31522, "idm_31522", nullptr}, {31523, "idm_31523", nullptr}, kSep,
                            {30210, "idm_30210", nullptr}, kEndItem};
// A submenu of the three Tools menus and of popup 221. Popup 461 shows nearly the same list at its
// top level, but from its own table k461Items, which has no 31686, so an edit here does not reach
// it.
const MenuItem kGrids[] = {{30978, "idm_30978", nullptr}, kSep, {31000, "idm_31000", nullptr},
                           {30999, "idm_30999", nullptr}, {31001, "idm_31001", nullptr}, {31525, "idm_31525", nullptr},
                           kSep, {31686, "idm_31686", nullptr}, kSep, {30979, "idm_30979", nullptr}, kSep,
                           {0, "idm_preset", kPreset}, kEndItem};
// The length units (filled when the popup opens) and their customisation.
const MenuItem kLengthUnits[] = {{31162, "idm_31162", nullptr}, kSep, {31175, "idm_31175", nullptr}, kEndItem};
// The image window's tools: counting first; the grids as over a live image.
const MenuItem kCount130[] = {{30237, "idm_30237", nullptr}, {31672, "idm_31672", nullptr}, kEndItem};
// Compared with kTools128 this lacks 30904 and 31408, adds the count submenu and puts the mouse
// tools first.
const MenuItem kTools130[] = {{0, "idm_mousetools", kMouseTools}, kSep, {0, "idm_count", kCount130}, kSep,
                              {30862, "idm_30862", nullptr}, {0, "idm_lengthunit", kLengthUnits},
                              {0, "idm_grids", kGrids}, kSep,
                              {31002, "idm_31002", nullptr}, {31399, "idm_31399", nullptr}, {30881, "idm_30881", nullptr},
                              kSep, {31107, "idm_31107", nullptr}, kEndItem};
const MenuItem kTools128[] = {{30904, "idm_30904", nullptr}, {31408, "idm_31408", nullptr}, kSep,
                              {30862, "idm_30862", nullptr}, {0, "idm_lengthunit", kLengthUnits},
                              {0, "idm_grids", kGrids}, kSep, {0, "idm_mousetools", kMouseTools},
                              {31002, "idm_31002", nullptr}, {31399, "idm_31399", nullptr},
                              {30881, "idm_30881", nullptr}, kSep, {31107, "idm_31107", nullptr}, kEndItem};
// Much shorter than kTools128: the length units, 31408, 30862, 31002, 31399 and 30881 are not
// offered in menu 129.
const MenuItem kTools129[] = {{30904, "idm_30904", nullptr}, kSep, {0, "idm_grids", kGrids}, kSep,
                              {0, "idm_mousetools", kMouseTools}, kSep, {31107, "idm_31107", nullptr}, kEndItem};
// Shared by menus 128 and 129. The group 31435 to 31438 is repeated in popups 314 and 315.
const MenuItem kWindowMain[] = {{30208, "idm_30208", nullptr}, {30432, "idm_30432", nullptr}, {171, "idm_171", nullptr},
                                kSep, {57650, "idm_57650", nullptr}, {57651, "idm_57651", nullptr}, kSep,
                                {31435, "idm_31435", nullptr}, {31436, "idm_31436", nullptr},
                                {31437, "idm_31437", nullptr}, {31438, "idm_31438", nullptr}, kSep,
                                {30251, "idm_30251", nullptr}, kEndItem};
const MenuItem kHelpMain[] = {{57667, "idm_57667", nullptr}, {31055, "idm_31055", nullptr}, kSep,
                              {57664, "idm_57664", nullptr}, kEndItem};

// The microscopy edition's Measurements menu: one entry per measurement tool. The toolbar's
// group buttons drop down the submenus of their groups.
const MenuItem kMeasureAngle[] = {{30851, "idm_30851", nullptr}, {30850, "idm_30850", nullptr}, kEndItem};
// No POPUP line below wraps this table, so it is seen only as a submenu of kMeasurements.
const MenuItem kMeasureLine[] = {{31017, "idm_31017", nullptr}, {31020, "idm_31020", nullptr},
                                 {31019, "idm_31019", nullptr}, {30887, "idm_30887", nullptr}, kEndItem};
// Read twice: as a submenu of kMeasurements and, through POPUP, as popup 1692. An entry added here
// shows in both places. The same holds for the ellipse, polygon, parallel, vertical, circle,
// annulus, two-circle and curve tables, each with its own popup number.
const MenuItem kMeasureRect[] = {{31624, "idm_31624", nullptr}, {31623, "idm_31623", nullptr}, kEndItem};
const MenuItem kMeasureEllipse[] = {{31621, "idm_31621", nullptr}, {31622, "idm_31622", nullptr},
                                    {31626, "idm_31626", nullptr}, kEndItem};
const MenuItem kMeasurePolygon[] = {{31191, "idm_31191", nullptr}, {31192, "idm_31192", nullptr}, kEndItem};
const MenuItem kMeasureParallel[] = {{30925, "idm_30925", nullptr}, {30936, "idm_30936", nullptr},
                                     {31660, "idm_31660", nullptr}, {31642, "idm_31642", nullptr}, kEndItem};
const MenuItem kMeasureVertical[] = {{30924, "idm_30924", nullptr}, {30934, "idm_30934", nullptr},
                                     {31669, "idm_31669", nullptr}, kEndItem};
const MenuItem kMeasureCircle[] = {{30928, "idm_30928", nullptr}, {30930, "idm_30930", nullptr},
                                   {30931, "idm_30931", nullptr}, kEndItem};
const MenuItem kMeasureAnnulus[] = {{31589, "idm_31589", nullptr}, {31590, "idm_31590", nullptr}, kEndItem};
const MenuItem kMeasureTwoCircles[] = {{31433, "idm_31433", nullptr}, {31434, "idm_31434", nullptr}, kEndItem};
const MenuItem kMeasureCurve[] = {{31442, "idm_31442", nullptr}, {31443, "idm_31443", nullptr}, kEndItem};
const MenuItem kMeasureLine3[] = {{31475, "idm_31475", nullptr}, {31515, "idm_31515", nullptr},
                                  {31514, "idm_31514", nullptr}, kEndItem};
const MenuItem kMeasureHollowness[] = {{31572, "idm_31572", nullptr}, {31571, "idm_31571", nullptr}, kEndItem};
const MenuItem kMeasureNcRatio[] = {{31568, "idm_31568", nullptr}, {31581, "idm_31581", nullptr}, kEndItem};
// Commands and submenus alternate here. This is the deepest nesting in the tables: Measurements
// opens this menu, which in turn opens kMeasureHollowness or kMeasureNcRatio.
const MenuItem kMeasureExtras[] = {{31573, "idm_31573", nullptr}, {0, "idm_mhollowness", kMeasureHollowness},
                                   {31574, "idm_31574", nullptr}, {0, "idm_mncratio", kMeasureNcRatio}, kEndItem};
// The user-defined types: the list replaces the placeholder each time the menu opens.
const MenuItem kMeasureUser[] = {{32000, "idm_32000", nullptr}, kEndItem};
// The menu follows the order of the initialisers, read across each row and not down the columns:
// 30864, 30852, then the angle and the line submenu.
const MenuItem kMeasurements[] = {
    {30864, "idm_30864", nullptr},          {30852, "idm_30852", nullptr},
    {0, "idm_mangle", kMeasureAngle},       {0, "idm_mline", kMeasureLine},
    {0, "idm_mrect", kMeasureRect},         {0, "idm_mellipse", kMeasureEllipse},
    {0, "idm_mpolygon", kMeasurePolygon},   {30858, "idm_30858", nullptr},
    {0, "idm_mparallel", kMeasureParallel}, {0, "idm_mvertical", kMeasureVertical},
    {30932, "idm_30932", nullptr},          {0, "idm_mcircle", kMeasureCircle},
    {0, "idm_mannulus", kMeasureAnnulus},   {0, "idm_mtwocircles", kMeasureTwoCircles},
    {0, "idm_mcurve", kMeasureCurve},       {31474, "idm_31474", nullptr},
    {0, "idm_mline3", kMeasureLine3},       {0, "idm_mextras", kMeasureExtras},
    kSep,                                   {0, "idm_meaobj", kMeasureUser},
    kSep,                                   {31439, "idm_31439", nullptr},
    kEndItem};

// Every entry of a bar table has to be a popup with a table, because LoadMenuBar uses the sub
// pointer without a test. Separators and single commands belong one level down.
const MenuItem kMenu128[] = {{0, "idm_file", kFileMain128}, {0, "idm_edit", kEdit},       {0, "idm_view", kView128},
                             {0, "idm_capture", kCapture128}, {0, "idm_image", kImage},    {0, "idm_layer", kLayer},
                             {0, "idm_measurements", kMeasurements}, {0, "idm_tools", kTools128}, {0, "idm_options", kOptions}, {0, "idm_window", kWindowMain},
                             {0, "idm_help", kHelpMain}, kEndItem};
// Has no Layer, Measurements or Options menu, unlike 128, so 31439 is not in this bar.
const MenuItem kMenu129[] = {{0, "idm_file", kFileMain},   {0, "idm_edit", kEdit},           {0, "idm_view", kView129},
                             {0, "idm_capture", kCapture129}, {0, "idm_image", kImage},      {0, "idm_tools", kTools129},
                             {0, "idm_window", kWindowMain}, {0, "idm_help", kHelpMain},     kEndItem};

const MenuItem k221Items[] = {{0, "idm_lengthunit", kLengthUnit}, {30233, "idm_30233", nullptr}, kSep,
                              {0, "idm_grids", kGrids}, kEndItem};
const MenuItem k461Items[] = {{30978, "idm_30978", nullptr}, kSep, {31000, "idm_31000", nullptr},
                              {30999, "idm_30999", nullptr}, {31001, "idm_31001", nullptr}, {31525, "idm_31525", nullptr},
                              kSep, {30979, "idm_30979", nullptr}, kSep, {0, "idm_preset", kPreset}, kEndItem};
const MenuItem k370Items[] = {{30235, "idm_30235", nullptr}, {30987, "idm_30987", nullptr}, {30988, "idm_30988", nullptr},
                              kSep, {31451, "idm_31451", nullptr}, kSep, {31174, "idm_31174", nullptr}, kEndItem};
// The commands of k370Items in another order, plus 30860, 31671, 30859 and 30989.
const MenuItem k416Items[] = {{30860, "idm_30860", nullptr}, {31671, "idm_31671", nullptr}, {31451, "idm_31451", nullptr},
                              kSep, {30235, "idm_30235", nullptr}, {30987, "idm_30987", nullptr},
                              {30988, "idm_30988", nullptr}, {30859, "idm_30859", nullptr}, {30989, "idm_30989", nullptr},
                              kSep, {31174, "idm_31174", nullptr}, kEndItem};
const MenuItem k314Items[] = {{31101, "idm_31101", nullptr}, {31097, "idm_31097", nullptr}, {30432, "idm_30432", nullptr},
                              kSep, {31477, "idm_31477", nullptr}, kSep, {31190, "idm_31190", nullptr}, kSep,
                              {31662, "idm_31662", nullptr}, {31098, "idm_31098", nullptr}, {31099, "idm_31099", nullptr},
                              {31100, "idm_31100", nullptr}, kSep, {31435, "idm_31435", nullptr},
                              {31436, "idm_31436", nullptr}, {31437, "idm_31437", nullptr}, {31438, "idm_31438", nullptr},
                              kEndItem};
// k314Items without 30432, 31190, 31662 and 31098 to 31100. Entries common to both popups have to
// be edited in both tables.
const MenuItem k315Items[] = {{31101, "idm_31101", nullptr}, {31097, "idm_31097", nullptr}, kSep,
                              {31477, "idm_31477", nullptr}, kSep, {31435, "idm_31435", nullptr},
                              {31436, "idm_31436", nullptr}, {31437, "idm_31437", nullptr}, {31438, "idm_31438", nullptr},
                              kEndItem};
// The Layer pane's list.
const MenuItem k510Items[] = {{30505, "idm_30505", nullptr}, {31105, "idm_510_31105", nullptr},
                              {31106, "idm_510_31106", nullptr}, {30200, "idm_30200", nullptr},
                              {30503, "idm_30503", nullptr}, kEndItem};
const MenuItem k506Items[] = {{30502, "idm_30502", nullptr}, {30501, "idm_30501", nullptr}, kEndItem};

// The image window's menu: the main menu with the image and processing commands.
const MenuItem kAdjust130[] = {{30889, "idm_30889", nullptr}, {30890, "idm_30890", nullptr}, {30891, "idm_30891", nullptr},
                               {30884, "idm_30884", nullptr}, {30893, "idm_30893", nullptr}, {30894, "idm_30894", nullptr},
                               kEndItem};
const MenuItem kMode130[] = {{30883, "idm_30883", nullptr}, {30882, "idm_30882", nullptr}, kEndItem};
const MenuItem kRotate130[] = {{30896, "idm_30896", nullptr}, {30897, "idm_30897", nullptr}, {30898, "idm_30898", nullptr},
                               {30899, "idm_30899", nullptr}, kEndItem};
// 30920 stands here and in kMultiImage, which menu 130 carries under Process. As loaded, this bar
// therefore has two actions named cmd_30920.
const MenuItem kImage130[] = {{30780, "idm_30780", nullptr}, kSep, {0, "idm_adjust", kAdjust130}, {0, "idm_mode", kMode130},
                              {30895, "idm_30895", nullptr}, {30910, "idm_30910", nullptr}, kSep,
                              {0, "idm_rotate", kRotate130}, {30900, "idm_30900", nullptr}, {30901, "idm_30901", nullptr},
                              kSep, {30902, "idm_30902", nullptr}, {30903, "idm_30903", nullptr},
                              {30866, "idm_30866", nullptr}, {31517, "idm_31517", nullptr}, kSep,
                              {30885, "idm_30885", nullptr}, {30886, "idm_30886", nullptr}, kSep,
                              {30954, "idm_30954", nullptr}, kSep, {31577, "idm_31577", nullptr},
                              {31663, "idm_31663", nullptr}, {31409, "idm_31409", nullptr}, kSep,
                              {31625, "idm_31625", nullptr}, {30920, "idm_30920", nullptr}, kEndItem};
const MenuItem kToning130[] = {{30892, "idm_30892", nullptr}, kEndItem};
// kMultiImage is shared with kImage, so changing it for this menu also changes the Image menus of
// 128 and 129.
const MenuItem kProcess130[] = {{0, "idm_colortoning", kToning130}, kSep, {30905, "idm_30905", nullptr},
                                {30906, "idm_30906", nullptr}, {30908, "idm_30908", nullptr}, kSep,
                                {30263, "idm_30263", nullptr}, {31524, "idm_31524", nullptr}, {30264, "idm_30264", nullptr},
                                {31444, "idm_31444", nullptr}, kSep, {31401, "idm_31401", nullptr},
                                {31403, "idm_31403", nullptr}, kSep, {31400, "idm_31400", nullptr},
                                {30955, "idm_30955", nullptr}, {31445, "idm_31445", nullptr}, {30781, "idm_30781", nullptr},
                                {30782, "idm_30782", nullptr}, {31021, "idm_31021", nullptr}, {31449, "idm_31449", nullptr},
                                kSep, {30915, "idm_30915", nullptr}, {30916, "idm_30916", nullptr}, kSep,
                                {0, "idm_multiimage", kMultiImage}, kEndItem};
// The measurement tools and the user-defined types are the view's: its menu carries them (the
// astronomy edition's bar drops them).
const MenuItem kMenu130[] = {{0, "idm_file", kFileM},      {0, "idm_edit", kEdit},       {0, "idm_view", kViewM},
                             {0, "idm_image", kImage130},  {0, "idm_process", kProcess130}, {0, "idm_layer", kLayer},
                             {0, "idm_measurements", kMeasurements},
                             {0, "idm_tools", kTools130},  {0, "idm_options", kOptions}, {0, "idm_window", kWindow},
                             {0, "idm_help", kHelp},       kEndItem};

// The folder browser's context menus (428 microscopy, 469 astronomy).
const MenuItem kBrowseSort[] = {{31248, "idm_31248", nullptr}, {31249, "idm_31249", nullptr}, {31250, "idm_31250", nullptr},
                                {31251, "idm_31251", nullptr}, {31252, "idm_31252", nullptr}, kSep,
                                {31253, "idm_31253", nullptr}, {31254, "idm_31254", nullptr}, kEndItem};
const MenuItem kBrowseIcons[] = {{31255, "idm_31255", nullptr}, {31256, "idm_31256", nullptr}, kEndItem};
// A macro, because an array initialiser cannot take in the entries of another array. It ends
// without a comma or end marker, so each use writes the comma and what follows: more entries and
// then kEndItem, or kEndItem at once. An entry added here appears in popups 428 and 469.
#define BROWSE_ITEMS                                                                                                   \
  {31440, "idm_31440", nullptr}, kSep, {57635, "idm_57635", nullptr}, {57634, "idm_57634", nullptr},                   \
      {57637, "idm_57637", nullptr}, {57638, "idm_57638", nullptr}, {30231, "idm_30231", nullptr}, kSep,               \
      {0, "idm_sort", kBrowseSort}, {0, "idm_icons", kBrowseIcons}, kSep, {31257, "idm_31257", nullptr}, kSep,         \
      {31243, "idm_31243", nullptr}, kSep, {30244, "idm_30244", nullptr}
// Adds 30261, 31409 and 31078 to the shared entries, which k469Items uses alone.
const MenuItem k428Items[] = {BROWSE_ITEMS, kSep, {30261, "idm_30261", nullptr}, kSep, {31409, "idm_31409", nullptr},
                              {31078, "idm_31078", nullptr}, kEndItem};
const MenuItem k469Items[] = {BROWSE_ITEMS, kEndItem};
#undef BROWSE_ITEMS

// The thumbnail strip's context menus (405 microscopy, 513 astronomy).
const MenuItem kStripFile[] = {{31190, "idm_31190", nullptr}, kSep, {31098, "idm_31098", nullptr},
                               {31099, "idm_31099", nullptr}, {31100, "idm_31100", nullptr}, kEndItem};
// The last command is the 31648 of kDatabase under a text key of its own, "idm_strip_31648". The
// id decides which command it is and the key only its wording, so an entry may be reworded in one
// menu without touching the others.
const MenuItem k405Items[] = {{30248, "idm_30248", nullptr}, {31405, "idm_31405", nullptr}, kSep,
                              {31512, "idm_31512", nullptr}, {31513, "idm_31513", nullptr}, {30231, "idm_30231", nullptr}, kSep,
                              {0, "idm_file", kStripFile}, kSep, {31625, "idm_31625", nullptr}, kSep,
                              {30244, "idm_30244", nullptr}, kSep, {30261, "idm_30261", nullptr}, kSep,
                              {31409, "idm_31409", nullptr}, {31078, "idm_31078", nullptr}, kSep,
                              {31516, "idm_31516", nullptr}, {0, "idm_report", kReport}, kSep,
                              {31648, "idm_strip_31648", nullptr}, kEndItem};
// Lists the entries of kStripFile directly instead of in a submenu, and carries none of the
// stitching, report or database entries of k405Items.
const MenuItem k513Items[] = {{31405, "idm_31405", nullptr}, kSep, {31512, "idm_31512", nullptr},
                              {31513, "idm_31513", nullptr}, {30231, "idm_30231", nullptr}, kSep,
                              {31190, "idm_31190", nullptr}, kSep, {31098, "idm_31098", nullptr},
                              {31099, "idm_31099", nullptr}, {31100, "idm_31100", nullptr}, kEndItem};

// Wraps a list in a table with a single popup entry, the shape LoadPopupMenu expects: it opens the
// sub table of the first entry, so the title key "idm_popup" is not shown there. The semicolon is
// part of the macro, which is why the uses below have none.
#define POPUP(name, items) const MenuItem name[] = {{0, "idm_popup", items}, kEndItem};
// This line becomes kMenu346[] = {{0, "idm_popup", k346Items}, kEndItem}. A new popup needs its
// list, a line here and a case in FindMenuResource; without the case the loaders cannot find it.
POPUP(kMenu346, k346Items)
POPUP(kMenu345, k345Items)
POPUP(kMenu221, k221Items)
POPUP(kMenu461, k461Items)
POPUP(kMenu370, k370Items)
POPUP(kMenu416, k416Items)
POPUP(kMenu428, k428Items)
POPUP(kMenu469, k469Items)
POPUP(kMenu405, k405Items)
POPUP(kMenu513, k513Items)
POPUP(kMenu314, k314Items)
POPUP(kMenu315, k315Items)
POPUP(kMenu506, k506Items)
POPUP(kMenu510, k510Items)
POPUP(kMenu475, kMeasureAngle)
POPUP(kMenu1692, kMeasureRect)
POPUP(kMenu1688, kMeasureEllipse)
POPUP(kMenu1712, kMeasurePolygon)
POPUP(kMenu1534, kMeasureCurve)
POPUP(kMenu196, kMeasureCircle)
POPUP(kMenu1640, kMeasureAnnulus)
POPUP(kMenu383, kMeasureTwoCircles)
POPUP(kMenu197, kMeasureVertical)
POPUP(kMenu1709, kMeasureParallel)
POPUP(kMenu201, kMeasureUser)
#undef POPUP

const ToolBarButton kToolBar128[] = {
    {57601, "ids_open"},    {57603, "ids_save"},   {0, nullptr},          {30248, "ids_quicksave"},
    {30844, "ids_tl"},      {0, nullptr},          {30775, "ids_toolbartrack"}, {30774, "ids_toolbarrectselect"},
    {31564, "ids_pipette"}, {30864, "ids_toolbarselect"}, {31017, "ids_line"},
    {30849, "ids_angle"},   {30854, "ids_rect"},   {30856, "ids_ellipse"}, {30857, "ids_polygon"},
    {1261, "ids_curve"},    {30927, "ids_circle"}, {30933, "ids_annulus"}, {30947, "ids_twocircles"},
    {30944, "ids_vertical"}, {31661, "ids_parallel"}, {30858, "ids_text"}, {31620, "ids_custommo"},
    {0, nullptr},           {31078, "ids_edf"},    {30244, "ids_stitch"}, {30261, "ids_hdr"},
    {0, nullptr},           {31002, "ids_calibrate"}, {31075, "ids_beilv"}, {30232, "ids_unit"}, {30980, "ids_zoom"}, {0, nullptr},
    {30237, "ids_count"}, {0, nullptr}, {31107, "ids_preferences"}, {31597, "ids_pause"}, {31596, "ids_pause"}, {kEnd, nullptr}};
// Pairs of command id and text key, with {0, nullptr} as the gap between groups. As in the menus,
// the key may differ for one command: 30844 is "ids_autocapture" here and "ids_tl" in kToolBar128.
// The last two buttons, 31597 and 31596, share one key.
const ToolBarButton kToolBar129[] = {
    {57601, "ids_open"},    {57603, "ids_save"},   {0, nullptr},          {30248, "ids_quicksave"},
    {31452, "ids_batchrecord"}, {30844, "ids_autocapture"}, {0, nullptr}, {30775, "ids_toolbartrack"},
    {30774, "ids_toolbarrectselect"}, {31564, "ids_pipette"}, {0, nullptr}, {31441, "ids_toolbarcrosshair"},
    {31453, "ids_histogram"}, {31456, "ids_target"}, {31022, "ids_imagetype"}, {31457, "ids_toolbargoto"}, {0, nullptr},
    {30980, "ids_zoom"},
    {31107, "ids_preferences"}, {31597, "ids_pause"}, {31596, "ids_pause"}, {kEnd, nullptr}};
// The Layer pane's toolbar.
const ToolBarButton kToolBar304[] = {
    {30333, "ids_new"},     {30334, "ids_remove"}, {0, nullptr},         {30337, "ids_current"},
    {30336, "ids_ltoolbarshow"}, {0, nullptr},     {30335, "ids_rename"}, {0, nullptr},
    {30245, "ids_layercleartip"}, {30328, "ids_layerclearobjtip"}, {kEnd, nullptr}};
// The Measurement pane's toolbar.
const ToolBarButton kToolBar308[] = {
    {31565, "ids_exportspreadsheet"}, {31566, "ids_exportcsv"}, {30327, "ids_toolbarhtml"}, {0, nullptr},
    {31567, "ids_csvplus"}, {0, nullptr}, {31584, "ids_showsub"}, {0, nullptr}, {30338, "ids_settings"}, {kEnd, nullptr}};
// Tool bars are numbered apart from menus: 128 and 129 name a menu bar and a tool bar alike,
// depending on which Find function is asked. No button counts are given, so the kEnd entry marks
// where a table stops.
const ToolBarResource kToolBars[] = {{128, kToolBar128}, {129, kToolBar129}, {304, kToolBar304}, {308, kToolBar308}};

// Makes one command action; it is owned by the menu, so the returned pointer lasts no longer than
// the menu or the action's removal from it.
QAction* AddItem(QMenu* menu, const MenuItem& it) {
  QAction* a = menu->addAction(LoText(it.key));
  // The id travels as the action's data, the same place where FillReportMenu puts the ids of the
  // report templates.
  a->setData(it.id);
  // Gives names such as "cmd_30235". They are unique within a menu only as far as the tables list
  // the id once.
  a->setObjectName(QString("cmd_%1").arg(it.id));
  // The action shows only the text that LoText gave, from which the key cannot be read back, so
  // the key is kept beside it.
  a->setProperty("lokyraKey", QByteArray(it.key));
  return a;
}

}  // namespace

// The returned table is a constant that lives as long as the program; the caller walks it up to
// kEnd and does not free it.
const MenuItem* FindMenuResource(int id) {
  switch (id) {
    // The three bars have one entry per menu title, the other tables a single popup entry. The
    // number has to suit the loader: LoadPopupMenu with 128 would give the File menu alone, and
    // LoadMenuBar with 346 a bar with one menu titled by "idm_popup".
    case 128: return kMenu128;
    case 129: return kMenu129;
    case 130: return kMenu130;
    case 346: return kMenu346;
    case 345: return kMenu345;
    case 221: return kMenu221;
    case 461: return kMenu461;
    case 370: return kMenu370;
    case 416: return kMenu416;
    case 428: return kMenu428;
    case 469: return kMenu469;
    case 405: return kMenu405;
    case 513: return kMenu513;
    case 314: return kMenu314;
    case 315: return kMenu315;
    case 506: return kMenu506;
    case 510: return kMenu510;
    // From here on the popups show the measurement tables themselves, so they match the submenus
    // of the Measurements menu.
    case 475: return kMenu475;
    case 1692: return kMenu1692;
    case 1688: return kMenu1688;
    case 1712: return kMenu1712;
    case 1534: return kMenu1534;
    case 196: return kMenu196;
    case 1640: return kMenu1640;
    case 383: return kMenu383;
    case 197: return kMenu197;
    case 1709: return kMenu1709;
    case 201: return kMenu201;
    // Null tells the loaders that there is no such number; both test for it before reading an
    // entry.
    default: return nullptr;
  }
}

// Gives the address of a row in the constant kToolBars, or null for an unknown number. For 304 the
// first two rows are passed over and the third is returned.
const ToolBarResource* FindToolBarResource(int id) {
  // The reference matters: the address of a copy would be dead once the loop moves on.
  for (const auto& t : kToolBars)
    if (t.id == id) return &t;
  return nullptr;
}

// Adds to the end of the menu and does not clear it first, so a second call with the same table
// would double the entries. items must not be null. For kGrids the menu gets twelve actions: seven
// commands, four separators and the Preset popup, whose own walk then adds three commands and a
// separator.
void AppendMenuItems(QMenu* menu, const MenuItem* items) {
  for (const MenuItem* it = items; it->id != kEnd; ++it) {
    if (it->sub) {
      // A menu made by addMenu with a title belongs to the menu it is added to and is deleted with
      // it.
      QMenu* sub = menu->addMenu(LoText(it->key));
      // The popup's own action gets the key but neither data nor a "cmd_" name. Code that reads
      // ids from the actions finds none here, so a popup is not taken for a command.
      sub->menuAction()->setProperty("lokyraKey", QByteArray(it->key));
      // The recursion ends because a table can point only at tables declared above it, which rules
      // out a cycle.
      AppendMenuItems(sub, it->sub);
    } else if (it->key == nullptr) {
      menu->addSeparator();
    } else {
      AddItem(menu, *it);
    }
  }
}

// Adds to whatever the bar already holds. An unknown number returns false before the bar is
// touched. The menus belong to the bar.
bool LoadMenuBar(QMenuBar* bar, int resourceId) {
  const MenuItem* items = FindMenuResource(resourceId);
  if (!items) return false;
  for (const MenuItem* it = items; it->id != kEnd; ++it) {
    QMenu* popup = bar->addMenu(LoText(it->key));
    popup->menuAction()->setProperty("lokyraKey", QByteArray(it->key));
    // Passed on without a null test, unlike in LoadPopupMenu, which is why a bar table may hold
    // popups only.
    AppendMenuItems(popup, it->sub);
  }
  return true;
}

// Builds a new menu on each call, without showing it. With a parent the menu is deleted along with
// it; with a null parent it is the caller's to delete. Popups that are loaded again for each use
// pile up under a parent until they are deleted.
QMenu* LoadPopupMenu(int resourceId, QWidget* parent) {
  const MenuItem* items = FindMenuResource(resourceId);
  // Reading items[0] needs no length check, as even an empty table holds the end marker. Its sub
  // is null, so such a table gives no menu, as does one that starts with a plain command.
  if (!items || !items[0].sub) return nullptr;
  auto* menu = new QMenu(parent);
  AppendMenuItems(menu, items[0].sub);
  return menu;
}
