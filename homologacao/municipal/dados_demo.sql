-- Demonstration data of the reference municipal server: the note-signature constant, a few municipalities,
-- a company that may issue, one that may not, and their users. Passwords arrive as psql variables and are
-- stored only as digests.
--
-- psql variables: constante (note-signature constant), senha_demo (password of the demonstration users).

\set ON_ERROR_STOP on
SET client_min_messages = warning;

INSERT INTO web.configuracoes (ds_chave, ds_valor) VALUES ('constante_assinatura', :'constante');

INSERT INTO web.municipios (id_municipios, nm_municipio, ds_sigla) VALUES
    (1, 'ACRELÂNDIA', 'AC'),
    (22, 'XAPURI', 'AC'),
    (82, 'OLHO D`ÁGUA DAS FLORES', 'AL'),
    (613, 'XIQUE-XIQUE', 'BA'),
    (798, 'BRASÍLIA', 'DF'),
    (4253, 'SANTANA DO LIVRAMENTO', 'RS'),
    (4255, 'SANTO ÂNGELO', 'RS'),
    (4671, 'ZORTÉA', 'SC'),
    (5531, 'LUIS EDUARDO MAGALHÃES', 'BA'),
    (5613, 'BALNEÁRIO RINCÃO', 'SC'),
    (5614, 'PESCARIA BRAVA', 'SC'),
    -- the homologation entry has no state of its own
    (9999, 'HOMOLOGAÇÃO', 'XX');

INSERT INTO web.cadastros_mobiliarios
    (id_cadastrosmobiliarios, cd_cmc, tp_pessoa, nm_razaosocial_nomefantasia, nr_cnpj_cpf,
     st_emissao_liberada, ds_motivo_bloqueio) VALUES
    (501, 123456, 'J', 'EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA', '11222333000181', true, ''),
    (502, 654321, 'J', 'PRESTADORA IMPEDIDA DE EMITIR LTDA', '11444777000161', false,
     'CONSTAM DÉBITOS DE ISS EM ABERTO. PROCURE O SETOR DE TRIBUTOS DA PREFEITURA.');

-- Users: 1 may send for the demonstration company; 2 is blocked; 3 belongs to the company that may not issue.
INSERT INTO web.usuarios
    (id_usuario, cd_usuario, id_cadastrosmobiliarios, nm_usuario, ds_senha_md5, st_ativo, ds_motivo_bloqueio) VALUES
    (7001, 1, 501, 'USUÁRIO DE DEMONSTRAÇÃO', web.fnc_md5_octetos(:'senha_demo'), true, ''),
    (7002, 2, 501, 'USUÁRIO BLOQUEADO', web.fnc_md5_octetos(:'senha_demo'), false,
     'ACESSO SUSPENSO A PEDIDO DA EMPRESA.'),
    (7003, 3, 502, 'USUÁRIO DA EMPRESA IMPEDIDA', web.fnc_md5_octetos(:'senha_demo'), true, '');
