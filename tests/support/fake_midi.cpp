/*
 * Stands in for a MIDI service by keeping its state in plain members. The code under test
 * registers its handlers through createClient and createInputPort and opens an output port; the
 * test then sets sources and pushes set-up changes or packets into those handlers. Connections and
 * sends travel the other way and are recorded for the test to read back. One mutex guards this
 * state, except in deliverNow, which reads the packet handler without it.
 */
#include "support/fake_midi.h"

namespace ondrel::testing {

FakeMidiSystem::Source FakeMidiSystem::source(std::int32_t id, std::string name, std::string transport, bool offline) {
  Source s;
  s.desc.endpoint = static_cast<MidiEndpoint>(id);
  s.desc.uniqueId = id;
  s.desc.displayName = std::move(name);
  s.desc.offline = offline;
  // "client" matches none of the driver tests below, so it has an entity and a destination but
  // keeps the default driver owner. For example, id 5 as "client" gets destination 1005, and as
  // "virtual" gets none.
  s.desc.hasEntity = transport != "virtual";
  if (transport == "usb") s.desc.driverOwner = "com.lumaro.driver.USBMIDI";
  if (transport == "bluetooth") s.desc.driverOwner = "BLE MIDI bridge";
  if (transport == "network") s.desc.driverOwner = "RTP session";
  if (transport == "other") s.desc.driverOwner = "some vendor driver";
  if (s.desc.hasEntity) s.destinations = {static_cast<MidiEndpoint>(id + 1000)};
  return s;
}

void FakeMidiSystem::setSources(std::vector<Source> sources) {
  std::lock_guard lock(mutex_);
  sources_ = std::move(sources);
}

void FakeMidiSystem::announceSetupChange() {
  SetupHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called after it is released. A handler that calls
    // back into sources() or connectSource() would otherwise deadlock, as the mutex is not
    // recursive.
    handler = onSetup_;
  }
  if (handler) handler();
}

void FakeMidiSystem::deliver(const std::vector<Packet>& list) {
  PacketHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = onPackets_;
  }
  std::vector<MidiPacket> packets;
  // The packets are built from pointers into list, which therefore must stay unchanged until the
  // handler returns.
  for (const auto& p : list) packets.push_back(MidiPacket{p.timeStamp, p.bytes.data(), p.bytes.size(), p.cycleFrame});
  if (handler) handler(MidiPacketList(packets.data(), packets.size()));
}

void FakeMidiSystem::deliverNow(MidiPacketList list) noexcept {
  // Set before the test's audio thread runs.
  if (onPackets_) onPackets_(list);
}

void FakeMidiSystem::closeInput() {
  std::lock_guard lock(mutex_);
  // Only sets a flag for inputClosed(); deliver and deliverNow still reach the handler afterwards.
  closed_ = true;
}

bool FakeMidiSystem::inputClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<FakeMidiSystem::Sent> FakeMidiSystem::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeMidiSystem::clearSent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<std::string> FakeMidiSystem::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeMidiSystem::clearConnections() {
  std::lock_guard lock(mutex_);
  connections_.clear();
}

bool FakeMidiSystem::started() const {
  std::lock_guard lock(mutex_);
  // True once both handlers are set and the output port exists, in whatever order that happened.
  return onSetup_ && onPackets_ && hasOut_;
}

bool FakeMidiSystem::createClient(const std::string&, SetupHandler onSetupChanged) {
  std::lock_guard lock(mutex_);
  onSetup_ = std::move(onSetupChanged);
  return true;
}

bool FakeMidiSystem::createInputPort(const std::string&, PacketHandler onPackets) {
  std::lock_guard lock(mutex_);
  onPackets_ = std::move(onPackets);
  return true;
}

bool FakeMidiSystem::createOutputPort(const std::string&) {
  std::lock_guard lock(mutex_);
  hasOut_ = true;
  return true;
}

std::vector<MidiSourceDesc> FakeMidiSystem::sources() {
  std::lock_guard lock(mutex_);
  std::vector<MidiSourceDesc> out;
  for (const auto& s : sources_) out.push_back(s.desc);
  return out;
}

std::vector<MidiEndpoint> FakeMidiSystem::entityDestinations(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  for (const auto& s : sources_)
    if (s.desc.endpoint == source) return s.destinations;
  // An unknown endpoint gives the same empty result as a virtual source.
  return {};
}

bool FakeMidiSystem::connectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  // The attempt is recorded before the outcome is decided, so refused connections show up in
  // connections() too.
  connections_.push_back("connect " + std::to_string(source));
  return onPackets_ != nullptr && !refuseConnections_;
}

void FakeMidiSystem::refuseConnections(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseConnections_ = refuse;
}

bool FakeMidiSystem::disconnectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  connections_.push_back("disconnect " + std::to_string(source));
  // Refusing connections has no effect here; disconnecting fails only while no packet handler is
  // set.
  return onPackets_ != nullptr;
}

bool FakeMidiSystem::send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (!hasOut_) return false;
  // The span only borrows the caller's bytes, so they are copied. A send without an output port
  // returns above and leaves no record.
  sent_.push_back(Sent{destination, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  return true;
}

}  // namespace ondrel::testing
