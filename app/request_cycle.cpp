#include "app/request_cycle.h"

#include <exception>
#include <memory>

#include "app/cgi_request.h"
#include "app/cgi_response.h"
#include "app/dispatch.h"
#include "app/error_pages.h"
#include "gallery/Zorvane_main.h"
#include "runtime/errors.h"

namespace gallery {
namespace {

bool WantsHeaderBlock(const TWebRequest& request) {
  return !request.Variable("SERVER_PROTOCOL").empty();
}

// A failure while the module builds the page: the page so far is dropped
// and the application error page goes out with status 500, unless the
// response already went out.
void AnswerWithApplicationError(const TWebRequest& request,
                                TCGIResponse& response, ResponseSink& sink,
                                const std::string& message) {
  response.SetContent(ApplicationErrorPage(message, request.PathInfo()));
  if (response.Sent()) return;
  response.SetStatusCode(500);
  response.Send(sink, WantsHeaderBlock(request));
}

void DispatchAndAnswer(TwmVelmo& module, TCGIRequest& request,
                       TCGIResponse& response, ResponseSink& sink) {
  module.AttachRequest(&request);
  try {
    bool handled = Dispatch(module, request, response);
    if (handled && !response.Sent()) {
      response.Send(sink, WantsHeaderBlock(request));
    }
  } catch (const std::exception& e) {
    AnswerWithApplicationError(request, response, sink, MessageOf(e));
  } catch (...) {
    AnswerWithApplicationError(request, response, sink, "Unknown failure");
  }
  module.AttachRequest(nullptr);
}

}  // namespace

void RunRequestCycle(RequestSource& source, ResponseSink& sink,
                     const std::string& executable_path) noexcept {
  // The module outlives the request and response, as it would in a
  // process that keeps it until exit.
  std::unique_ptr<TwmVelmo> module;
  try {
    TCGIRequest request(source);
    TCGIResponse response;
    module = std::make_unique<TwmVelmo>(executable_path);
    DispatchAndAnswer(*module, request, response, sink);
  } catch (const std::exception& e) {
    try {
      sink.Write(ServerErrorResponse(KindOf(e), MessageOf(e)));
    } catch (...) {
    }
  } catch (...) {
    try {
      sink.Write(ServerErrorResponse(kException, "Unknown failure"));
    } catch (...) {
    }
  }
}

}  // namespace gallery
