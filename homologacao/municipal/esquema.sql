-- Reference municipal tax database for homologation and tests: the schema "web" with the objects that the
-- client calls (user validation, company validation, the municipalities view, the note save) and the tables
-- behind them. Loaded by criar.sh as the cluster's superuser into each database it creates; the login role of
-- the client gets EXECUTE on the functions and SELECT on the view, nothing else.
--
-- psql variables: usuario (the client's login role).

\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE SCHEMA web;
REVOKE ALL ON SCHEMA web FROM PUBLIC;

-- Server-side settings. 'constante_assinatura' holds the three-character text mixed into every note
-- signature, shared with the client's setting of the same role.
CREATE TABLE web.configuracoes (
    ds_chave text PRIMARY KEY,
    ds_valor text NOT NULL
);

CREATE TABLE web.municipios (
    id_municipios integer PRIMARY KEY,
    nm_municipio text NOT NULL,
    ds_sigla text NOT NULL
);

CREATE VIEW web.vw_municipios AS
    SELECT id_municipios, nm_municipio, ds_sigla FROM web.municipios;

-- The register of businesses (service providers). st_emissao_liberada tells whether the company may issue
-- notes now; when it may not, ds_motivo_bloqueio says why. nr_ultima_nfse is the last NFS-e number issued by
-- the company: numbering is per provider.
CREATE TABLE web.cadastros_mobiliarios (
    id_cadastrosmobiliarios integer PRIMARY KEY,
    cd_cmc integer NOT NULL UNIQUE,
    tp_pessoa text NOT NULL CHECK (tp_pessoa IN ('F', 'J')),
    nm_razaosocial_nomefantasia text NOT NULL,
    nr_cnpj_cpf text NOT NULL,
    st_emissao_liberada boolean NOT NULL DEFAULT true,
    ds_motivo_bloqueio text NOT NULL DEFAULT '',
    nr_ultima_nfse integer NOT NULL DEFAULT 0
);

-- Users of the providers. ds_senha_md5 is the 32 lower-case hexadecimal digits of the MD5 digest of the
-- password's single-byte form (see fnc_md5_octetos), which is what the client sends; the clear password is
-- never stored. A blocked user (st_ativo false) is refused with ds_motivo_bloqueio.
CREATE TABLE web.usuarios (
    id_usuario integer PRIMARY KEY,
    cd_usuario integer NOT NULL UNIQUE,
    id_cadastrosmobiliarios integer NOT NULL REFERENCES web.cadastros_mobiliarios,
    nm_usuario text NOT NULL,
    ds_senha_md5 text NOT NULL CHECK (ds_senha_md5 ~ '^[0-9a-f]{32}$'),
    st_ativo boolean NOT NULL DEFAULT true,
    ds_motivo_bloqueio text NOT NULL DEFAULT ''
);

-- The NFS-e issued. An RPS (number and series) is converted at most once per provider.
CREATE TABLE web.nfse (
    id_nfse bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id_cadastrosmobiliarios integer NOT NULL REFERENCES web.cadastros_mobiliarios,
    nr_nfse integer NOT NULL,
    nr_competencia text NOT NULL,
    dt_emissaonfse timestamp(0) NOT NULL,
    dt_cancelamentonfse timestamp(0),
    id_usuario_cancelamento integer,
    nr_rps integer NOT NULL,
    nr_serierps integer NOT NULL,
    vl_servicos double precision,
    vl_iss double precision,
    nr_cpfcnpjtomador text,
    nm_razaosocialtomador text,
    id_chamada bigint NOT NULL,
    UNIQUE (id_cadastrosmobiliarios, nr_nfse),
    UNIQUE (id_cadastrosmobiliarios, nr_rps, nr_serierps)
);

-- Every call of fnc_nfse_save as it arrived: the 92 arguments exactly, and the answer given. Homologation
-- and tests read what the client sent here.
CREATE TABLE web.nfse_chamadas (
    id_chamada bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    dt_recebimento timestamptz NOT NULL DEFAULT clock_timestamp(),
    pst_reservado01 boolean,
    pid_reservado02 integer,
    pds_assinatura text,
    pnr_nfse integer,
    pst_nfse integer,
    pds_reservado06 varchar,
    pdt_emissao timestamp,
    pnr_competencia integer,
    pnr_nfsesubstituta integer,
    ptp_naturezaoperacao integer,
    ptp_regimeespecial integer,
    pst_simplesnacional integer,
    pst_incentivadorcultural integer,
    pnr_rps integer,
    pnr_serierps integer,
    ptp_rps integer,
    pdt_emissaorps date,
    pst_rps integer,
    pnr_rpssubstituido integer,
    pnr_serierpssubstituido text,
    pds_reservado21 varchar,
    pst_reservado22 boolean,
    pvl_servicos double precision,
    pvl_deducoes double precision,
    pvl_pis double precision,
    pvl_cofins double precision,
    pvl_inss double precision,
    pvl_ir double precision,
    pvl_csll double precision,
    pid_itemlistaservico text,
    pnr_cnae text,
    pid_atividades integer,
    pvl_basecalculo double precision,
    pvl_aliquotaservicos double precision,
    pvl_iss double precision,
    pvl_liquidonfse double precision,
    pvl_outrasdeducoes double precision,
    pvl_credito double precision,
    pst_issretido integer,
    pvl_descontoincondicionado double precision,
    pvl_descontocondicionado double precision,
    pds_discriminacao text,
    pid_municipioprestacao integer,
    pst_reservado44 boolean,
    pid_cadastrosmobiliarios integer,
    pnm_razaosocialprestador text,
    pnm_fantasiaprestador text,
    pnr_cnpjprestador text,
    pds_enderecoprestador text,
    pnr_enderecoprestador text,
    pds_complementoenderecoprestador text,
    pnm_bairroprestador text,
    pnm_cidadeprestador integer,
    pds_ufprestador text,
    pnr_cepprestador integer,
    pds_emailprestador text,
    pnr_telefoneprestador text,
    pst_reservado58 boolean,
    pid_reservado59 integer,
    pnr_cpfcnpjtomador text,
    ptp_pessoa integer,
    pnm_razaosocialtomador text,
    pds_enderecotomador text,
    pnr_enderecotomador text,
    pds_complementoenderecotomador text,
    pnm_bairrotomador text,
    pid_municipiotomador integer,
    pds_uftomador text,
    pnr_ceptomador integer,
    pds_emailtomador text,
    pnr_telefonetomador text,
    pst_reservado72 boolean,
    pds_reservado73 varchar,
    pid_reservado74 integer,
    pds_reservado75 varchar,
    pst_reservado76 boolean,
    pid_municipiogerador integer,
    pds_ufmunicipiogerador text,
    pst_reservado79 boolean,
    pds_reservado80 varchar,
    pds_reservado81 varchar,
    pst_reservado82 boolean,
    pid_usuariosrps integer,
    pid_usuariosnfse integer,
    pid_usuariocancelamento integer,
    pdt_reservado86 date,
    pdt_importacao date,
    pdt_exportacao date,
    pst_sincronizacao integer,
    ptp_origem text,
    pnr_qtdservicos integer,
    pvl_unitarioservico double precision,
    -- the answer
    st_retorno boolean,
    nr_nfse integer,
    nr_competencia text,
    dt_emissaonfse timestamp,
    dt_cancelamentonfse timestamp,
    ds_log text
);

-- MD5 of a text taken one byte per character, as the client digests passwords and signatures: a character
-- below U+0100 is the byte of its value, any other becomes "?" (one per UTF-16 unit, so two for a character
-- beyond U+FFFF). 32 lower-case hexadecimal digits.
CREATE FUNCTION web.fnc_md5_octetos(p_texto text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT md5(convert_to(
        regexp_replace(regexp_replace(p_texto, '[\U00010000-\U0010FFFF]', '??', 'g'),
                       '[^\u0001-\u00FF]', '?', 'g'),
        'LATIN1'))
$$;

-- User validation: always one row. st_validacao 1 = accepted; otherwise ds_obs says why.
CREATE FUNCTION web.fnc_tessera_validausuario(pcd_usuario integer, pds_senha text)
RETURNS TABLE (
    st_validacao integer,
    tp_pessoa text,
    id_cadastrosmobiliarios integer,
    cd_cmc integer,
    nm_razaosocial_nomefantasia text,
    nr_cnpj_cpf text,
    ds_obs text,
    dt_hoje timestamp,
    id_usuario integer
)
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    u web.usuarios%ROWTYPE;
    c web.cadastros_mobiliarios%ROWTYPE;
BEGIN
    SELECT * INTO u FROM web.usuarios WHERE usuarios.cd_usuario = pcd_usuario;
    IF NOT FOUND THEN
        RETURN QUERY SELECT 0, NULL::text, NULL::integer, NULL::integer, NULL::text, NULL::text,
            'USUÁRIO NÃO CADASTRADO NO SISTEMA DA PREFEITURA!'::text, localtimestamp, NULL::integer;
        RETURN;
    END IF;
    IF pds_senha IS NULL OR lower(pds_senha) <> u.ds_senha_md5 THEN
        RETURN QUERY SELECT 2, NULL::text, NULL::integer, NULL::integer, NULL::text, NULL::text,
            'SENHA INCORRETA! VERIFIQUE O CÓDIGO DO USUÁRIO E A SENHA.'::text, localtimestamp, NULL::integer;
        RETURN;
    END IF;
    IF NOT u.st_ativo THEN
        RETURN QUERY SELECT 3, NULL::text, NULL::integer, NULL::integer, NULL::text, NULL::text,
            ('USUÁRIO BLOQUEADO! ' || u.ds_motivo_bloqueio)::text, localtimestamp, NULL::integer;
        RETURN;
    END IF;
    SELECT * INTO c FROM web.cadastros_mobiliarios m WHERE m.id_cadastrosmobiliarios = u.id_cadastrosmobiliarios;
    RETURN QUERY SELECT 1, c.tp_pessoa, c.id_cadastrosmobiliarios, c.cd_cmc, c.nm_razaosocial_nomefantasia,
        c.nr_cnpj_cpf, 'USUÁRIO AUTENTICADO.'::text, localtimestamp, u.id_usuario;
END;
$$;

-- Company validation: may the company of this register entry issue notes now? The two flags ask for stricter
-- checks (debts, pending registration) that this server does not keep; the client always passes false.
CREATE FUNCTION web.fnc_tessera_validaempresa(pid_cadastrosmobiliarios integer,
                                              pst_verificadebitos boolean,
                                              pst_verificapendencias boolean)
RETURNS TABLE (st_validacao boolean, ds_obs text)
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    c web.cadastros_mobiliarios%ROWTYPE;
BEGIN
    SELECT * INTO c FROM web.cadastros_mobiliarios m WHERE m.id_cadastrosmobiliarios = pid_cadastrosmobiliarios;
    IF NOT FOUND THEN
        RETURN QUERY SELECT false, 'EMPRESA NÃO CADASTRADA NO SISTEMA DA PREFEITURA!'::text;
    ELSIF NOT c.st_emissao_liberada THEN
        RETURN QUERY SELECT false, ('EMISSÃO DE NFS-e NÃO AUTORIZADA PARA A EMPRESA! ' || c.ds_motivo_bloqueio)::text;
    ELSE
        RETURN QUERY SELECT true, ''::text;
    END IF;
END;
$$;

-- Saving one note: one row of answer for every call. st_retorno true and ds_log "OK!..." when the note was
-- accepted; false and "ERRO!..." with the reason otherwise. A new note gets the provider's next NFS-e number;
-- a referencing note (pst_sincronizacao 4 or 5) cancels the NFS-e it names by number and emission date-time.
-- The signature is md5(md5(registration id || customer name || pst_nfse || constant)), each digest in
-- lower-case hexadecimal over the text taken one byte per character. Every call, accepted or not, is kept in
-- web.nfse_chamadas with all its arguments.
CREATE FUNCTION web.fnc_nfse_save(
    pst_reservado01 boolean,
    pid_reservado02 integer,
    pds_assinatura text,
    pnr_nfse integer,
    pst_nfse integer,
    pds_reservado06 varchar,
    pdt_emissao timestamp,
    pnr_competencia integer,
    pnr_nfsesubstituta integer,
    ptp_naturezaoperacao integer,
    ptp_regimeespecial integer,
    pst_simplesnacional integer,
    pst_incentivadorcultural integer,
    pnr_rps integer,
    pnr_serierps integer,
    ptp_rps integer,
    pdt_emissaorps date,
    pst_rps integer,
    pnr_rpssubstituido integer,
    pnr_serierpssubstituido text,
    pds_reservado21 varchar,
    pst_reservado22 boolean,
    pvl_servicos double precision,
    pvl_deducoes double precision,
    pvl_pis double precision,
    pvl_cofins double precision,
    pvl_inss double precision,
    pvl_ir double precision,
    pvl_csll double precision,
    pid_itemlistaservico text,
    pnr_cnae text,
    pid_atividades integer,
    pvl_basecalculo double precision,
    pvl_aliquotaservicos double precision,
    pvl_iss double precision,
    pvl_liquidonfse double precision,
    pvl_outrasdeducoes double precision,
    pvl_credito double precision,
    pst_issretido integer,
    pvl_descontoincondicionado double precision,
    pvl_descontocondicionado double precision,
    pds_discriminacao text,
    pid_municipioprestacao integer,
    pst_reservado44 boolean,
    pid_cadastrosmobiliarios integer,
    pnm_razaosocialprestador text,
    pnm_fantasiaprestador text,
    pnr_cnpjprestador text,
    pds_enderecoprestador text,
    pnr_enderecoprestador text,
    pds_complementoenderecoprestador text,
    pnm_bairroprestador text,
    pnm_cidadeprestador integer,
    pds_ufprestador text,
    pnr_cepprestador integer,
    pds_emailprestador text,
    pnr_telefoneprestador text,
    pst_reservado58 boolean,
    pid_reservado59 integer,
    pnr_cpfcnpjtomador text,
    ptp_pessoa integer,
    pnm_razaosocialtomador text,
    pds_enderecotomador text,
    pnr_enderecotomador text,
    pds_complementoenderecotomador text,
    pnm_bairrotomador text,
    pid_municipiotomador integer,
    pds_uftomador text,
    pnr_ceptomador integer,
    pds_emailtomador text,
    pnr_telefonetomador text,
    pst_reservado72 boolean,
    pds_reservado73 varchar,
    pid_reservado74 integer,
    pds_reservado75 varchar,
    pst_reservado76 boolean,
    pid_municipiogerador integer,
    pds_ufmunicipiogerador text,
    pst_reservado79 boolean,
    pds_reservado80 varchar,
    pds_reservado81 varchar,
    pst_reservado82 boolean,
    pid_usuariosrps integer,
    pid_usuariosnfse integer,
    pid_usuariocancelamento integer,
    pdt_reservado86 date,
    pdt_importacao date,
    pdt_exportacao date,
    pst_sincronizacao integer,
    ptp_origem text,
    pnr_qtdservicos integer,
    pvl_unitarioservico double precision
)
RETURNS TABLE (
    st_retorno boolean,
    nr_nfse integer,
    nr_competencia text,
    dt_emissaonfse timestamp,
    dt_cancelamentonfse timestamp,
    ds_log text
)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
AS $$
#variable_conflict use_column
DECLARE
    v_constante text;
    v_agora timestamp(0) := localtimestamp(0);
    v_empresa web.cadastros_mobiliarios%ROWTYPE;
    v_nota web.nfse%ROWTYPE;
    v_id_chamada bigint;
    r_st boolean := false;
    r_nr integer;
    r_comp text;
    r_emissao timestamp;
    r_cancelamento timestamp;
    r_log text;
    v_referencia boolean := coalesce(pst_sincronizacao IN (4, 5), false);
BEGIN
    SELECT c.ds_valor INTO v_constante FROM web.configuracoes c WHERE c.ds_chave = 'constante_assinatura';
    -- Locking the provider's row serialises its saves: numbering and the RPS check see each other.
    SELECT * INTO v_empresa FROM web.cadastros_mobiliarios m
        WHERE m.id_cadastrosmobiliarios = pid_cadastrosmobiliarios FOR UPDATE;

    IF NOT FOUND THEN
        r_log := 'ERRO! EMPRESA NÃO CADASTRADA NO SISTEMA DA PREFEITURA.';
    ELSIF NOT v_empresa.st_emissao_liberada THEN
        r_log := 'ERRO! EMISSÃO DE NFS-e NÃO AUTORIZADA PARA A EMPRESA. ' || v_empresa.ds_motivo_bloqueio;
    ELSIF coalesce(v_constante, '') = '' THEN
        r_log := 'ERRO! O SERVIDOR NÃO TEM A CONSTANTE DE ASSINATURA CONFIGURADA.';
    ELSIF pds_assinatura IS DISTINCT FROM md5(web.fnc_md5_octetos(
              pid_cadastrosmobiliarios::text || coalesce(pnm_razaosocialtomador, '') ||
              coalesce(pst_nfse::text, '') || v_constante)) THEN
        r_log := 'ERRO! ASSINATURA DA NOTA INVÁLIDA.';
    ELSIF v_referencia THEN
        SELECT * INTO v_nota FROM web.nfse n
            WHERE n.id_cadastrosmobiliarios = pid_cadastrosmobiliarios AND n.nr_nfse = pnr_nfse FOR UPDATE;
        IF pnr_nfse IS NULL OR NOT FOUND THEN
            r_log := format('ERRO! NFS-e Nº %s NÃO ENCONTRADA PARA A EMPRESA.', coalesce(pnr_nfse::text, '(VAZIO)'));
        ELSIF pdt_emissao IS NULL OR date_trunc('second', pdt_emissao) <> v_nota.dt_emissaonfse THEN
            r_log := format('ERRO! A DATA DE EMISSÃO INFORMADA NÃO CONFERE COM A DA NFS-e Nº %s (%s).',
                            v_nota.nr_nfse, to_char(v_nota.dt_emissaonfse, 'DD/MM/YYYY HH24:MI:SS'));
        ELSIF v_nota.dt_cancelamentonfse IS NOT NULL THEN
            r_log := format('ERRO! A NFS-e Nº %s JÁ FOI CANCELADA EM %s.',
                            v_nota.nr_nfse, to_char(v_nota.dt_cancelamentonfse, 'DD/MM/YYYY HH24:MI:SS'));
        ELSE
            UPDATE web.nfse n SET dt_cancelamentonfse = v_agora, id_usuario_cancelamento = pid_usuariocancelamento
                WHERE n.id_nfse = v_nota.id_nfse;
            r_st := true;
            r_nr := v_nota.nr_nfse;
            r_comp := v_nota.nr_competencia;
            r_emissao := v_nota.dt_emissaonfse;
            r_cancelamento := v_agora;
            r_log := format('OK! NFS-e Nº %s CANCELADA.', v_nota.nr_nfse);
        END IF;
    ELSIF pnr_rps IS NULL OR pnr_serierps IS NULL THEN
        r_log := 'ERRO! NÚMERO E SÉRIE DO RPS SÃO OBRIGATÓRIOS.';
    ELSIF pnr_competencia IS NULL OR pnr_competencia / 100 NOT BETWEEN 1900 AND 2999
          OR pnr_competencia % 100 NOT BETWEEN 1 AND 12 THEN
        r_log := format('ERRO! COMPETÊNCIA INVÁLIDA: %s.', coalesce(pnr_competencia::text, '(VAZIO)'));
    ELSE
        SELECT * INTO v_nota FROM web.nfse n
            WHERE n.id_cadastrosmobiliarios = pid_cadastrosmobiliarios
              AND n.nr_rps = pnr_rps AND n.nr_serierps = pnr_serierps;
        IF FOUND THEN
            r_log := format('ERRO! O RPS Nº %s SÉRIE %s JÁ FOI CONVERTIDO NA NFS-e Nº %s, EMITIDA EM %s.',
                            pnr_rps, pnr_serierps, v_nota.nr_nfse,
                            to_char(v_nota.dt_emissaonfse, 'DD/MM/YYYY HH24:MI:SS'));
        ELSE
            UPDATE web.cadastros_mobiliarios m SET nr_ultima_nfse = m.nr_ultima_nfse + 1
                WHERE m.id_cadastrosmobiliarios = pid_cadastrosmobiliarios
                RETURNING m.nr_ultima_nfse INTO r_nr;
            r_st := true;
            r_comp := lpad(pnr_competencia::text, 6, '0');
            r_emissao := v_agora;
            r_log := format('OK! NFS-e Nº %s GERADA COM SUCESSO.', r_nr);
        END IF;
    END IF;

    INSERT INTO web.nfse_chamadas (
        pst_reservado01, pid_reservado02, pds_assinatura, pnr_nfse, pst_nfse, pds_reservado06, pdt_emissao,
        pnr_competencia, pnr_nfsesubstituta, ptp_naturezaoperacao, ptp_regimeespecial, pst_simplesnacional,
        pst_incentivadorcultural, pnr_rps, pnr_serierps, ptp_rps, pdt_emissaorps, pst_rps,
        pnr_rpssubstituido, pnr_serierpssubstituido, pds_reservado21, pst_reservado22, pvl_servicos,
        pvl_deducoes, pvl_pis, pvl_cofins, pvl_inss, pvl_ir, pvl_csll, pid_itemlistaservico, pnr_cnae,
        pid_atividades, pvl_basecalculo, pvl_aliquotaservicos, pvl_iss, pvl_liquidonfse,
        pvl_outrasdeducoes, pvl_credito, pst_issretido, pvl_descontoincondicionado,
        pvl_descontocondicionado, pds_discriminacao, pid_municipioprestacao, pst_reservado44,
        pid_cadastrosmobiliarios, pnm_razaosocialprestador, pnm_fantasiaprestador, pnr_cnpjprestador,
        pds_enderecoprestador, pnr_enderecoprestador, pds_complementoenderecoprestador,
        pnm_bairroprestador, pnm_cidadeprestador, pds_ufprestador, pnr_cepprestador, pds_emailprestador,
        pnr_telefoneprestador, pst_reservado58, pid_reservado59, pnr_cpfcnpjtomador, ptp_pessoa,
        pnm_razaosocialtomador, pds_enderecotomador, pnr_enderecotomador, pds_complementoenderecotomador,
        pnm_bairrotomador, pid_municipiotomador, pds_uftomador, pnr_ceptomador, pds_emailtomador,
        pnr_telefonetomador, pst_reservado72, pds_reservado73, pid_reservado74, pds_reservado75,
        pst_reservado76, pid_municipiogerador, pds_ufmunicipiogerador, pst_reservado79, pds_reservado80,
        pds_reservado81, pst_reservado82, pid_usuariosrps, pid_usuariosnfse, pid_usuariocancelamento,
        pdt_reservado86, pdt_importacao, pdt_exportacao, pst_sincronizacao, ptp_origem, pnr_qtdservicos,
        pvl_unitarioservico,
        st_retorno, nr_nfse, nr_competencia, dt_emissaonfse, dt_cancelamentonfse, ds_log
    ) VALUES (
        pst_reservado01, pid_reservado02, pds_assinatura, pnr_nfse, pst_nfse, pds_reservado06, pdt_emissao,
        pnr_competencia, pnr_nfsesubstituta, ptp_naturezaoperacao, ptp_regimeespecial, pst_simplesnacional,
        pst_incentivadorcultural, pnr_rps, pnr_serierps, ptp_rps, pdt_emissaorps, pst_rps,
        pnr_rpssubstituido, pnr_serierpssubstituido, pds_reservado21, pst_reservado22, pvl_servicos,
        pvl_deducoes, pvl_pis, pvl_cofins, pvl_inss, pvl_ir, pvl_csll, pid_itemlistaservico, pnr_cnae,
        pid_atividades, pvl_basecalculo, pvl_aliquotaservicos, pvl_iss, pvl_liquidonfse,
        pvl_outrasdeducoes, pvl_credito, pst_issretido, pvl_descontoincondicionado,
        pvl_descontocondicionado, pds_discriminacao, pid_municipioprestacao, pst_reservado44,
        pid_cadastrosmobiliarios, pnm_razaosocialprestador, pnm_fantasiaprestador, pnr_cnpjprestador,
        pds_enderecoprestador, pnr_enderecoprestador, pds_complementoenderecoprestador,
        pnm_bairroprestador, pnm_cidadeprestador, pds_ufprestador, pnr_cepprestador, pds_emailprestador,
        pnr_telefoneprestador, pst_reservado58, pid_reservado59, pnr_cpfcnpjtomador, ptp_pessoa,
        pnm_razaosocialtomador, pds_enderecotomador, pnr_enderecotomador, pds_complementoenderecotomador,
        pnm_bairrotomador, pid_municipiotomador, pds_uftomador, pnr_ceptomador, pds_emailtomador,
        pnr_telefonetomador, pst_reservado72, pds_reservado73, pid_reservado74, pds_reservado75,
        pst_reservado76, pid_municipiogerador, pds_ufmunicipiogerador, pst_reservado79, pds_reservado80,
        pds_reservado81, pst_reservado82, pid_usuariosrps, pid_usuariosnfse, pid_usuariocancelamento,
        pdt_reservado86, pdt_importacao, pdt_exportacao, pst_sincronizacao, ptp_origem, pnr_qtdservicos,
        pvl_unitarioservico,
        r_st, r_nr, r_comp, r_emissao, r_cancelamento, r_log
    ) RETURNING id_chamada INTO v_id_chamada;

    IF r_st AND NOT v_referencia THEN
        INSERT INTO web.nfse (id_cadastrosmobiliarios, nr_nfse, nr_competencia, dt_emissaonfse, nr_rps, nr_serierps,
                              vl_servicos, vl_iss, nr_cpfcnpjtomador, nm_razaosocialtomador, id_chamada)
        VALUES (pid_cadastrosmobiliarios, r_nr, r_comp, r_emissao, pnr_rps, pnr_serierps,
                pvl_servicos, pvl_iss, pnr_cpfcnpjtomador, pnm_razaosocialtomador, v_id_chamada);
    END IF;

    RETURN QUERY SELECT r_st, r_nr, r_comp, r_emissao, r_cancelamento, r_log;
END;
$$;

-- The client's login role: it calls the four objects and reaches nothing else.
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA web FROM PUBLIC;
GRANT USAGE ON SCHEMA web TO :"usuario";
GRANT SELECT ON web.vw_municipios TO :"usuario";
GRANT EXECUTE ON FUNCTION web.fnc_tessera_validausuario(integer, text) TO :"usuario";
GRANT EXECUTE ON FUNCTION web.fnc_tessera_validaempresa(integer, boolean, boolean) TO :"usuario";
GRANT EXECUTE ON FUNCTION web.fnc_nfse_save TO :"usuario";
