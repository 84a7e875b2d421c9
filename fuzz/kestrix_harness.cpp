/*
 * Runs a TKestrix on the calling thread against bytes queued in advance, and aborts the process
 * when a bound is broken. The Session constructor fills and closes the server end, then joins
 * worker and component; after that a target lets the component read the socket or passes its own
 * bytes to DispatchPackets. The event handlers report through Seen, which keeps an event count and
 * the longest text, and CheckInvariants later weighs both against the input size. InitQt has to
 * come first, because the timers need the application object.
 */
#include "fuzz/kestrix_harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/socket_layer.h"
#include "protocol/mrim.h"

namespace fuzzsupport {

// QCoreApplication keeps references to argc and argv, so both are static and live as long as it
// does. The object is created on the first call and never deleted.
void InitQt() {
  static int argc = 1;
  static char name[] = "kestrix-fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  platform::socketLayerStartup();
}

// Aborting, unlike throwing, cannot be caught on the way out, so the fuzzer sees the failure as a
// crash and keeps the input.
void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The bytes are queued and the server end closed before the component exists, so one thread can
// play both sides: a read finds the data, then the end of the stream.
Session::Session(std::span<const uint8_t> serverBytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  // The whole input must fit in the socket buffer before it is read.
  const int buffer = 4 * 1024 * 1024;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t done = 0;
  while (done < serverBytes.size()) {
    // send may take only part of what is offered, so the loop goes on from done. MSG_NOSIGNAL
    // turns a broken connection into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fds[1], serverBytes.data() + done, serverBytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) Fail("input does not fit in the socket buffer");
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_RDWR);
  ::close(fds[1]);

  FWorker = TClientSocket::Create();  // never resumed: the reads run on this thread, as on the UI thread
  FWorker->FServerHost = "127.0.0.1";
  FWorker->FServerPort = 2041;
  FWorker->FSocket = fds[0];
  FKestrix = std::make_unique<TKestrix>();
  FKestrix->Mail = "user@example.com";
  FKestrix->PassWord = "secret";
  FKestrix->SendMessageRecvOk = true;
  FKestrix->PrintInterval = 0;  // typing timers expire at the next turn of the loop
  FKestrix->ReadTimeout = 50;
  FKestrix->FStatus = OnLine;
  // The handlers are in place before Attach begins the session, so an event raised that early
  // would be counted too.
  AssignEvents();
  KestrixDispatch::Attach(*FKestrix, FWorker);
}

// Attach gave the component a share in the worker, so the component goes first. Its handlers also
// hold a pointer to this Session, which must still be whole while the component is torn down.
Session::~Session() {
  FKestrix.reset();
  FWorker.reset();  // closes the client end
}

// Handlers without a string argument pass 0, which raises the event count and leaves the longest
// text alone.
void Session::Seen(size_t textBytes) {
  ++FEvents;
  if (textBytes > FLongest) FLongest = textBytes;
}

// The handlers capture this and a reference to the component, which holds because a Session cannot
// be copied and owns the component until its destructor.
void Session::AssignEvents() {
  TKestrix& k = *FKestrix;
  auto note = [this](TObject*) { Seen(0); };
  k.OnError = note;
  k.OnConnect = note;
  k.OnDisconnect = note;
  k.OnRequestHost = note;
  k.OnErrorRequestHost = note;
  k.OnRecievedHost = note;
  k.OnConnection = note;
  k.OnPing = note;
  k.OnStartRequestContactList = note;
  k.OnEndRequestContactList = note;
  // Calls back from inside the event, so re-entering the component from a handler is exercised
  // here and in the handlers below that send, authorize or remove.
  k.OnHello = [this, &k](TObject*) {
    Seen(0);
    k.SendLogin();
  };
  k.OnSuccesAuthorize = [this, &k](TObject*) {
    Seen(0);
    k.SetStatus(Away);
  };
  k.OnErrorAuthorize = [this](TObject*, std::string reason) { Seen(reason.size()); };
  k.OnMessageSended = [this](TObject*, Cardinal, Cardinal, std::string email) { Seen(email.size()); };
  k.OnLogOut = [this](TObject*, Cardinal) { Seen(0); };
  k.OnMailBoxStatus = [this](TObject*, Cardinal) { Seen(0); };
  k.OnMessage = [this, &k](TObject*, Cardinal, std::string from, std::string text, bool) {
    // Only the longer string counts, because the bound is on a single argument: a 17-byte sender
    // with a 200-byte text reports 200.
    Seen(from.size() > text.size() ? from.size() : text.size());
    k.SendMessage(from, "echo: " + text);  // also fills the delivery-status list
    k.SendTyping(from);
  };
  auto message = [this](TObject*, Cardinal, std::string from, std::string text) {
    Seen(from.size() > text.size() ? from.size() : text.size());
  };
  k.OnContactBeginPrint = message;
  k.OnContactEndPrint = message;
  k.OnSystemMessage = message;
  k.OnOfflineMessage = message;
  k.OnContactAuthorize = [this, &k](TObject*, Cardinal, std::string from, std::string text) {
    Seen(from.size() > text.size() ? from.size() : text.size());
    k.Authorize(from);
  };
  k.OnContactGroup = [this](TObject*, Cardinal, std::string text) { Seen(text.size()); };
  k.OnContact = [this, &k](TObject*, Cardinal group, std::string email, std::string nick, TStatusClient status,
                           TInvisStateClient state) {
    // Both checks take Invisible and clIgnore as the highest values of their enums; a value added
    // above either one has to be reflected here.
    if (status > Invisible || state > clIgnore) Fail("status or visibility out of range");
    Seen(email.size() > nick.size() ? email.size() : nick.size());
    if (status == OffLine) k.RemoveContact(email, nick, 0, group);  // fills the removal queue
  };
  auto addContact = [this](TObject*, Cardinal, Cardinal, std::string email, std::string nick) {
    Seen(email.size() > nick.size() ? email.size() : nick.size());
  };
  auto addContactError = [this](TObject*, Cardinal, Cardinal, std::string email, std::string nick, Cardinal) {
    Seen(email.size() > nick.size() ? email.size() : nick.size());
  };
  k.OnAddContact = addContact;
  k.OnModifyContact = addContact;
  k.OnAddContactError = addContactError;
  k.OnModifyContactError = addContactError;
  auto group = [this](TObject*, Cardinal, std::string text) { Seen(text.size()); };
  auto groupError = [this](TObject*, Cardinal, std::string text, Cardinal) { Seen(text.size()); };
  k.OnAddContactGroup = group;
  k.OnModifyContactGroup = group;
  k.OnAddContactGroupError = groupError;
  k.OnModifyContactGroupError = groupError;
  k.OnAuthorizeAck = [this](TObject*, std::string email) { Seen(email.size()); };
  k.OnStatusChange = [this](TObject*, std::string email, TStatusClient status) {
    if (status > Invisible) Fail("status out of range");
    Seen(email.size());
  };
  k.OnKeyRead = [this](TObject*, std::string key, std::string value) {
    Seen(key.size() > value.size() ? key.size() : value.size());
  };
  k.OnMailBoxStatusNew = [this](TObject*, Cardinal, std::string sender, std::string subject, Cardinal) {
    Seen(sender.size() > subject.size() ? sender.size() : subject.size());
  };
  // A record counts as one event, and its longest field stands for all of them.
  k.OnUserFound = [this](TObject*, Cardinal, Cardinal, Cardinal, Cardinal, const TUserRecord& r) {
    size_t longest = 0;
    for (const std::string* s :
         {&r.User, &r.Domain, &r.Nickname, &r.FistName, &r.LastName, &r.Sex, &r.Birth_Day, &r.IDCity, &r.Location,
          &r.Zodiac, &r.BirthMonth, &r.BirthDay, &r.IDCountry, &r.Phone, &r.mrim_Status})
      if (s->size() > longest) longest = s->size();
    Seen(longest);
  };
}

// Without WaitForMoreEvents, processEvents returns when nothing is pending instead of blocking.
// Several rounds let a timer armed by a handler in one round expire in a later one, and the fixed
// count ends the run even if handlers keep arming timers.
void Session::RunTimers() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Walks the input packet by packet. With 100 bytes whose header claims 200 of payload, the header
// takes 44, the payload is cut to the 56 left, and the walk ends at 100. Fewer than 44 bytes at
// the end are ignored.
void Session::DispatchPackets(std::span<const uint8_t> input, std::optional<uint32_t> version) {
  TKestrix& k = *FKestrix;
  size_t at = 0;
  while (input.size() - at >= mrim::HEADER_SIZE) {
    auto header = pworks::TPacketHeader::Decode(input.subspan(at).first<mrim::HEADER_SIZE>());
    if (version) header.Version = *version;
    at += mrim::HEADER_SIZE;
    // This cap keeps the offset within the input, without which the unsigned subtraction in the
    // loop condition would wrap. The header still carries the claimed length, so the component
    // meets payloads shorter than announced.
    const size_t present = std::min<size_t>(header.DataLength, input.size() - at);
    KestrixDispatch::Dispatch(k, header, input.subspan(at, present));
    at += present;
    if (k.PrintList().HasItems()) RunTimers();
  }
}

// Call it after the input has been consumed, with the size of all bytes given to the component; a
// smaller size would make the text and event bounds too tight.
void Session::CheckInvariants(size_t inputSize, size_t textGrowth) const {
  TKestrix& k = *FKestrix;
  if (k.IDList().Count() > TIDManager::MaxItems) Fail("delivery-status list passed its bound");
  if (k.ModifyContactList().Count() > TContactManager::MaxItems) Fail("removal queue passed its bound");
  if (k.PrintList().Count() > TPrintManager::MaxSlots) Fail("typing slots passed their bound");
  if (k.QueuedPackets() > SendQueue::MaxPackets) Fail("the outgoing queue passed its bound");
  // A period is whole seconds: a shorter ping timer comes from milliseconds that wrapped.
  if (k.Window().HasTimer(1) && k.Window().TimerInterval(1) < 1000) Fail("ping timer shorter than a second");
  // No string handed to the application can be longer than what the server sent, by more than its
  // conversion allows (UTF-16 units to UTF-8 take up to one and a half times the bytes).
  if (FLongest > inputSize * textGrowth + 64) Fail("an event carried more bytes than arrived");
  // Each packet yields a bounded number of events; an empty search record pass is the largest (1024).
  const uint64_t packets = inputSize / 44 + 1;
  // The added packet in the count covers a remainder and keeps the bound above zero for empty
  // input. For 440 bytes it is 440 / 44 + 1 = 11 packets, so 11 * 1100 + 440 = 12540 events.
  if (FEvents > packets * 1100 + inputSize) Fail("events out of proportion to the input");
}

}  // namespace fuzzsupport
