/*
 * Sends frames to a UDP address as a video stream and lets the user choose that address. Frames
 * pass through a single slot guarded by a mutex: Feed fills it, and the broadcaster's own thread
 * empties it, encoding and sending outside the lock. Stopping and failure are flags under the same
 * mutex, and either one ends the thread for good. The dialog stores addresses for sending and
 * receiving separately.
 */
#include "app/engine/Broadcast.h"

#include "app/engine/Source.h"
#include "app/engine/VideoWriter.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <optional>

namespace trelvo {

namespace {
constexpr char kDefaultBroadcast[] = "udp://127.0.0.1:5000";
const char* AddressValue(bool receive) { return receive ? "BroadcastReceiveAddress" : "BroadcastAddress"; }
}  // namespace

// The pattern lets through up to five digits, so the range is checked apart: port 65535 passes, 0
// and 99999 do not. Options after the port, such as ?ttl=4, are refused.
bool IsBroadcastAddress(const std::string& address) {
  // A host name or IPv4 address, or an IPv6 address in brackets, then the port.
  static const QRegularExpression form(R"(^udp://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.\-]+):([0-9]{1,5})$)");
  const auto m = form.match(QString::fromStdString(address));
  if (!m.hasMatch()) return false;
  const int port = m.captured(2).toInt();
  return port > 0 && port <= 65535;
}


std::string LoadBroadcastAddress(bool receive) {
  std::string key;
  const reg::Registry* store = EngineStore(key);
  if (!store) return kDefaultBroadcast;
  const auto v = store->Get(reg::Scope::User, key, AddressValue(receive));
  const auto a = v ? v->AsString() : std::nullopt;
  return a && IsBroadcastAddress(*a) ? *a : kDefaultBroadcast;
}

std::unique_ptr<Broadcaster> Broadcaster::Start(const std::string& address, int width, int height, int fps) {
  if (!IsBroadcastAddress(address)) return nullptr;
  // H.264 where this build has it (what players expect in a transport stream), else MPEG-4.
  const auto codec =
      VideoWriter::HasEncoder(VideoWriter::Codec::kH264) ? VideoWriter::Codec::kH264 : VideoWriter::Codec::kMpeg4;
  auto w = VideoWriter::Open(address, width, height, fps, 75, false, true, codec, "mpegts");
  if (!w) return nullptr;
  std::unique_ptr<Broadcaster> b(new Broadcaster);
  b->writer_ = std::move(w);
  // Started last, because Send uses writer_ without a check. The raw pointer stays good as the
  // destructor joins the thread before the object goes.
  b->thread_ = std::thread([p = b.get()] { p->Send(); });
  return b;
}

Broadcaster::~Broadcaster() { Stop(); }

void Broadcaster::Feed(const std::shared_ptr<const Frame>& f, uint64_t nowMs) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || failed_ || !f) return;
    next_ = f;
    nextMs_ = nowMs;
  }
  cv_.notify_all();
}

bool Broadcaster::Running() const {
  std::lock_guard lock(mu_);
  return !failed_ && !stopping_;
}

void Broadcaster::Stop() {
  {
    // Set under the lock, or the sender could test the flag, miss the notification and then sleep
    // on, leaving the join waiting.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Only after the join, as Send writes without holding the lock. A second call, such as the
  // destructor's after an explicit Stop, finds neither thread nor writer left to end.
  if (writer_) writer_->Close();
  writer_.reset();
}

void Broadcaster::Send() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return next_ || stopping_; });
    if (stopping_) return;
    std::shared_ptr<const Frame> f = std::move(next_);
    next_.reset();
    if (!haveFirst_) firstMs_ = nextMs_, haveFirst_ = true;
    // Times count from the first frame sent: frames fed at 5000 and 5040 ms go out at 0 and 40.
    const uint64_t ms = nextMs_ - firstMs_;
    lock.unlock();
    // A frame of another size (the camera's resolution changed) cannot join the stream.
    const bool ok = writer_->Write(f->bits.data(), f->width, f->height, f->bitsPerSample, int64_t(ms));
    f.reset();
    lock.lock();
    if (!ok) {
      // The thread ends here but stays joinable until Stop; from now on Feed drops its frames.
      failed_ = true;
      return;
    }
  }
}

CBroadcastDlg::CBroadcastDlg(QWidget* parent, bool receive) : QDialog(parent), receive_(receive) {
  setObjectName(receive ? "IDD_OPENBROADCAST" : "IDD_BROADCAST");
  setWindowTitle(LoText(receive ? "ids_openbroadcasttitle" : "ids_broadcasttitle"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  address = new QLineEdit(QString::fromStdString(LoadBroadcastAddress(receive)), this);
  address->setObjectName("address");
  auto* label = new QLabel(LoText(receive ? "ids_openbroadcastaddress" : "ids_broadcastaddress"), this);
  label->setObjectName("addressLabel");
  label->setBuddy(address);
  form->addRow(label, address);
  layout->addLayout(form);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
}

void CBroadcastDlg::accept() {
  const std::string a = address->text().trimmed().toStdString();
  if (!IsBroadcastAddress(a)) {
    ui::MessageBox(LoText("ids_broadcastaddressbad"), ui::Icon::Information);
    address->setFocus();
    address->selectAll();
    return;
  }
  address->setText(QString::fromStdString(a));
  std::string key;
  // A failed save only warns, and the dialog still closes as accepted. Without a store nothing is
  // saved and no warning appears.
  if (reg::Registry* store = EngineStore(key);
      store && store->SetValues(reg::Scope::User, key, {{AddressValue(receive_), reg::Value::String(a)}}) < 0)
    ui::MessageBox(LoText("ids_broadcastsavefail"), ui::Icon::Warning);
  QDialog::accept();
}

}  // namespace trelvo
