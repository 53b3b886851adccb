# channel-keys.sh - sourced by scripts that check or remove a session's System V objects.
#
# channel_keys: the objects of the installation directory $home (ending in '/'), one
# "type key name" line each, the key made as ftok makes it (project letter, low byte of the
# device, low 16 bits of the inode).  Objects whose key file is missing are left out.
channel_keys() {
  local type path letter name dev ino
  while read -r type path letter name; do
    [ -e "$path" ] || continue
    read -r dev ino < <(stat -L -c '%d %i' "$path")
    printf '%s 0x%08x %s\n' "$type" \
      $(( ($(printf '%d' "'$letter") & 0xff) << 24 | (dev & 0xff) << 16 | (ino & 0xffff) )) "$name"
  done <<KEYS
q $home m command-queue
s $home s command_semaphores
m ${home}messhm M messhm
m ${home}vekshm S event_ring
m ${home}scanshm Y hisspace
m ${home}scanshm X hisspace-2
m ${home}scanshm R hisspace-record
KEYS
}

# remove_channels_quietly: removes the objects of channel_keys that are there, saying nothing.
remove_channels_quietly() {
  local type key name
  while read -r type key name; do
    ipcs -"$type" | grep -qi "^$key " && ipcrm -"${type^^}" "$key" 2>/dev/null || true
  done < <(channel_keys)
}
