#pragma once

// The HTTP/1.1 client: a request (HttpRequest), its body (HttpRequestBody and its kinds) and
// the answer that performs the exchange (HttpResponse), each in a header of its own.
#include "framework/http/HttpRequest.hpp"
#include "framework/http/HttpRequestBody.hpp"
#include "framework/http/HttpResponse.hpp"
