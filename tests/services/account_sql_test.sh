#!/usr/bin/env bash
# The account service's SQL (services/account-service.sql) on a real PostgreSQL started here in a
# temporary folder: a signed-in user gets their own key through my_api_key and never another user's;
# a signed-out caller gets nothing. The service's sign-in is stood in for by a small "auth" schema
# (accounts and auth.uid() reading the request's user id, as the service sets it per request).
#   bash tests/services/account_sql_test.sh <source dir>
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bin/initdb" ] || { echo "PostgreSQL's server programs are missing (scripts/install-deps.sh installs them)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-pg-XXXXXX")"
data="$work/data"
# The server refuses to run as root: it then runs as the unprivileged user "nobody".
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work"
  as_server=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
stop() {
  "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

"${as_server[@]}" "$bin/initdb" -D "$data" -U postgres --auth=trust --no-sync -E UTF8 >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
# Only a Unix socket in the temporary folder: no TCP port to collide with.
"${as_server[@]}" "$bin/pg_ctl" -D "$data" -w -t 30 -l "$work/server.log" \
  -o "-k $work -c listen_addresses= -F" start >/dev/null || { cat "$work/server.log" >&2; exit 1; }

psql_as() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U postgres -d postgres "$@"; }

psql_as <<'SQL'
create role anon nologin;
create role authenticated nologin;
create schema auth;
create table auth.users (id uuid primary key, email text not null);
create function auth.uid() returns uuid language sql stable as
  $$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;
grant usage on schema auth to anon, authenticated;
grant execute on function auth.uid() to anon, authenticated;
grant usage on schema public to anon, authenticated;
SQL
psql_as -f "$root/services/account-service.sql"
psql_as -f "$root/services/account-service.sql"  # a second run changes nothing
psql_as <<'SQL'
insert into auth.users values
  ('00000000-0000-4000-8000-00000000000a', 'ann@example.com'),
  ('00000000-0000-4000-8000-00000000000b', 'bob@example.com');
insert into public.provider_keys (user_id, provider, secret) values
  ('00000000-0000-4000-8000-00000000000a', 'zevuvozered', 'ann-key'),
  ('00000000-0000-4000-8000-00000000000b', 'zevuvozered', 'bob-key'),
  ('00000000-0000-4000-8000-00000000000b', 'opencode', 'bob-other-key');
SQL

# What a caller gets: "role|user id|statement" -> the rows, one per line, or "error".
ask() {
  local role="$1" user="$2" statement="$3"
  psql_as -A -t 2>/dev/null <<SQL || echo error
set role $role;
select set_config('request.jwt.claim.sub', '$user', false);
$statement
SQL
}

failures=0
expect() {
  local name="$1" want="$2" got
  got="$(ask "$3" "$4" "$5" | sed '/^00000000-\|^$/d')"
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: wanted [$want], got [$got]" >&2
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}
ann=00000000-0000-4000-8000-00000000000a
bob=00000000-0000-4000-8000-00000000000b
expect "a user gets their own key" "ann-key" authenticated "$ann" "select secret from my_api_key('zevuvozered');"
expect "and another user theirs" "bob-key" authenticated "$bob" "select secret from my_api_key('zevuvozered');"
expect "no key of another user for a provider of theirs" "" authenticated "$ann" "select secret from my_api_key('opencode');"
expect "the table shows only the caller's rows" "ann-key" authenticated "$ann" "select secret from public.provider_keys;"
expect "a signed-in caller cannot add a key" "error" authenticated "$ann" \
  "insert into public.provider_keys values ('$ann', 'opencode', 'mine');"
expect "a session without a user gets nothing" "" authenticated "" "select secret from my_api_key('zevuvozered');"
expect "a signed-out caller may not call it" "error" anon "" "select secret from my_api_key('zevuvozered');"
expect "nor read the table" "error" anon "" "select secret from public.provider_keys;"
((failures == 0))
