-- The account service's database: each user's provider API keys, readable only by that user, and the
-- remote procedure my_api_key(p_provider) that the program's page calls while signed in.
--
-- For a Postgres-backed service that signs users in and runs remote procedures as the role
-- "authenticated" (signed in) or "anon" (signed out), with auth.users holding the accounts and
-- auth.uid() giving the signed-in user's id. Run it once as the database owner; it can be run again.

create table if not exists public.provider_keys (
  user_id    uuid        not null references auth.users (id) on delete cascade,
  provider   text        not null check (provider ~ '^[a-z0-9][a-z0-9_-]{0,63}$'),
  secret     text        not null check (length(btrim(secret)) > 0),
  updated_at timestamptz not null default now(),
  primary key (user_id, provider)
);

comment on table public.provider_keys is
  'Provider API keys per user. Operators write them with the service role; users read only their own.';

-- Row-level security: a signed-in user sees their own rows and nothing else; the table's owner is held
-- to the same rules.
alter table public.provider_keys enable row level security;
alter table public.provider_keys force row level security;

drop policy if exists provider_keys_read_own on public.provider_keys;
create policy provider_keys_read_own on public.provider_keys
  for select to authenticated
  using (user_id = auth.uid());

revoke all on public.provider_keys from public, anon, authenticated;
grant select on public.provider_keys to authenticated;

-- The signed-in user's key for one provider: one row with the column "secret", or no row.
-- It runs with the caller's rights, so the policy above applies to it as well.
create or replace function public.my_api_key(p_provider text)
returns table (secret text)
language sql
stable
security invoker
set search_path = ''
as $$
  select k.secret
    from public.provider_keys as k
   where k.user_id = auth.uid()
     and k.provider = p_provider
   limit 1
$$;

revoke all on function public.my_api_key(text) from public, anon;
grant execute on function public.my_api_key(text) to authenticated;
