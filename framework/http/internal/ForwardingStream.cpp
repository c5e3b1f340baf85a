/*
 * Hands each call straight to the wrapped stream and returns its answer unchanged, with no buffer
 * of its own, so a subclass that overrides one method still reaches the connection's own behaviour
 * through the rest. The inner pointer is used without a null test, so it must be set at
 * construction.
 */
#include "framework/http/internal/ForwardingStream.hpp"

#include <utility>

namespace Velmor::Framework::Http::internal {

ForwardingStream::ForwardingStream(std::shared_ptr<Streams::Stream> inner) : inner(std::move(inner)) {}

bool ForwardingStream::EndOfStream() { return inner->EndOfStream(); }
uint64_t ForwardingStream::Read(uint8_t* buffer, uint64_t length) { return inner->Read(buffer, length); }
uint64_t ForwardingStream::Write(const uint8_t* buffer, uint64_t length) { return inner->Write(buffer, length); }
bool ForwardingStream::CanRead() { return inner->CanRead(); }
bool ForwardingStream::CanWrite() { return inner->CanWrite(); }
void ForwardingStream::Flush() { inner->Flush(); }
void ForwardingStream::Shutdown(Streams::StreamShutdownMode mode) { inner->Shutdown(mode); }
void ForwardingStream::SetSendTimeout(uint64_t seconds) { inner->SetSendTimeout(seconds); }
void ForwardingStream::SetRecvTimeout(uint64_t seconds) { inner->SetRecvTimeout(seconds); }
void ForwardingStream::Close() { inner->Close(); }

}  // namespace Velmor::Framework::Http::internal
