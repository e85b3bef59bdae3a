/*
 * Gathers this node's addresses and modes from the configuration record and the run settings into
 * one value of its own.
 */
#include "transport/mailer_site.h"

#include "transport/netmail_writer.h"

namespace tarnwick::transport {

MailerIdentity IdentityOf(const config::ConfigRecord& config, const config::RunSettings& settings) {
  MailerIdentity identity;
  identity.zone = config.ownZone;
  identity.net = config.ownNet;
  identity.node = config.ownNode;
  identity.ownAddress = settings.ownAddress;
  identity.routeAddress = settings.routeAddress;
  identity.coordinator = settings.coordinatorMode;
  identity.attribute = NetmailAttribute(config);
  // Any value other than kFlagOn counts as off, as in NetmailAttribute.
  identity.direct = config.directFlag == config::kFlagOn;
  return identity;
}

}  // namespace tarnwick::transport
