// The answers of the routes (route.h): each acts on one kind of classified
// request through the pool, the status page or one of the operator's views,
// and returns the reply. An empty body closes the connection without a
// reply; that is also the answer when the pool could not store a change.
#pragma once

#include "http/client_request.h"
#include "http/reply.h"
#include "http/service_context.h"

namespace tarn {

Reply answer_status_page(const ClientRequest& request, ServiceContext& service);
Reply answer_probe(const ClientRequest& request, ServiceContext& service);
Reply answer_renewal(const ClientRequest& request, ServiceContext& service);
Reply answer_acquisition(const ClientRequest& request, ServiceContext& service);
Reply answer_release(const ClientRequest& request, ServiceContext& service);
Reply answer_admin_release(const ClientRequest& request, ServiceContext& service);
Reply answer_admin_leases(const ClientRequest& request, ServiceContext& service);
Reply answer_admin_policy(const ClientRequest& request, ServiceContext& service);
Reply answer_admin_pool(const ClientRequest& request, ServiceContext& service);
Reply answer_status_json(const ClientRequest& request, ServiceContext& service);
Reply answer_metrics(const ClientRequest& request, ServiceContext& service);
Reply answer_dashboard(const ClientRequest& request, ServiceContext& service);
Reply answer_usage_json(const ClientRequest& request, ServiceContext& service);
// No reply at all: the connection is closed.
Reply answer_nothing(const ClientRequest& request, ServiceContext& service);

}  // namespace tarn
