#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/queue_timer_scheduler.h"
#include "base/serial_queue.h"
#include "lan/network_endpoint.h"
#include "lan/service_discovery.h"

namespace tessam {

// Finds a host on the local network by its twelve-digit ID: the one
// advertised service whose instance name is the ID, a hyphen and the rest.
// Reports once, on its queue "tessam.discovery": onFound with the service
// endpoint, or onError with the reason; nothing after stop().
class LocalDirectory : public std::enable_shared_from_this<LocalDirectory> {
public:
    static constexpr double defaultTimeout = 10;

    static constexpr const char* blockedText =
        "Búsqueda de red bloqueada o no disponible. Revisa el cortafuegos y que ambos equipos estén en la misma "
        "red. Puedes probar la invitación privada. Detalle: ";
    static constexpr const char* severalCopiesText =
        "Se detectan varias copias o equipos con ese ID. Cierra las copias adicionales y usa una sola app en cada "
        "equipo.";
    static constexpr const char* notFoundText =
        "No se encuentra ese ID. Comprueba que Nimbrel esté abierto en el otro equipo. Ambos equipos deben estar en la "
        "misma red. Si la red bloquea la búsqueda, usa la invitación privada.";

    static std::shared_ptr<LocalDirectory> create(
        std::shared_ptr<ServiceDiscovery> discovery, double timeout = defaultTimeout,
        std::shared_ptr<QueueScheduler> scheduler = QueueTimerScheduler::shared());
    ~LocalDirectory();

    std::function<void(const NetworkEndpoint& endpoint)> onFound;
    std::function<void(const std::string& reason)> onError;

    // Searches once; a later call does nothing.
    void find(const std::string& id);
    void stop();

private:
    struct Private {};

public:
    LocalDirectory(Private, std::shared_ptr<ServiceDiscovery> discovery, double timeout,
                   std::shared_ptr<QueueScheduler> scheduler);

private:
    void start(const std::string& id);
    void changed(const std::vector<ServiceEndpoint>& results);
    void blocked(const std::string& description);
    void match();
    void finish();

    SerialQueue queue_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    double timeout_;
    std::shared_ptr<QueueScheduler> scheduler_;
    std::string id_;
    std::unique_ptr<ServiceBrowse> browser_;
    std::vector<ServiceEndpoint> results_;
    std::shared_ptr<ScheduledWork> timer_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace tessam
