// The program table: what each common program does with the files it names. To teach the
// extractor a program, add a row here.
//
// A row gives the program's names, what its operands are to it, and its options in a short
// text, one word per option:
//   -o=  takes a value (the next word, the rest of a bundle, or the text after "=")
//   -o<  takes a file it reads        -o>  takes a file it writes     -o)  takes a file it sends
//   -i?  takes a value only when attached (sed -i.bak)     -0#  attached octal digits (perl)
//   -R*  makes folder operands count with all below them  -i+  edits the operands in place
//   -e!  gives the script, pattern or mode, so the first operand is a file again
// Options not listed are flags. Long options are listed so that their abbreviations resolve
// as the program resolves them; credential options (ssh -i KEY) take a plain value, since the
// key is used to sign in, never shown.

#include "paths/programs.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kestrove_core::paths::extract {

namespace {

enum Flags : unsigned {
  kNone = 0,
  kScriptFirst = 1,
  kRecursive = 2,
  kSingleDash = 4,
};

struct Row {
  std::string_view names;
  Use operands;
  unsigned flags;
  std::string_view options;
  Special special = Special::None;
};

// clang-format off
constexpr Row kRows[] = {
    // Programs that name no file of their own: text, hosts, processes, tests on a file's type.
    {"echo printf true false sleep pwd cd pushd popd export unset set shift type which whereis "
     "command hash alias unalias kill pkill killall pgrep wait exit return read local declare "
     "typeset readonly let test [ [[ uname whoami id hostname yes seq expr basename dirname "
     "jobs fg bg umask ulimit getopts trap times printenv tput clear stty ps top htop "
     "uptime free df nproc tty logname groups ssh-agent",
     Use::None, kNone, ""},

    // date prints each line of the file -f names, and the shell's history reads or writes the
    // file named after -r, -n, -a or -w.
    {"date", Use::None, kNone,
     "-f< --file< -d= --date= -s= --set= -r= --reference= -I? --iso-8601? --rfc-3339= "
     "--resolution?"},
    {"history", Use::None, kNone, "", Special::History},

    // Readers.
    // find reads what it walks; -fprint and its kin write their file, whatever it finds.
    {"find", Use::Read, kSingleDash, "-fprint> -fprint0> -fprintf> -fls>"},
    // Several programs share a row, so only options that take a value in each of them are
    // listed: a flag read as taking a value would hide the file after it.
    {"cat tac nl less more most wc strings file rev fold fmt column expand unexpand look tree "
     "ls dir vdir find stat readlink realpath du bat batcat view source . numfmt pr tsort ptx "
     "lsblk blkid zcat bzcat xzcat zstdcat lz4cat zless zmore bzless xzless",
     Use::Read, kNone,
     "--files0-from< --block-size= --max-depth= --exclude= --format= --printf= --hide= "
     "--ignore= --sort= --time-style= --width= --color? --theme= --style= --language="},
    {"head tail", Use::Read, kNone,
     "-n= -c= --lines= --bytes= -s= --sleep-interval= --pid= --max-unchanged-stats="},
    {"od", Use::Read, kNone, "-A= -j= -N= -t= -S= -w? --address-radix= --skip-bytes= "
     "--read-bytes= --format= --strings? --width?"},
    {"hexdump hd", Use::Read, kNone, "-e= -f< -n= -s="},
    {"md5sum sha1sum sha224sum sha256sum sha384sum sha512sum b2sum cksum sum shasum md5 "
     "sha1 sha256 b3sum xxhsum",
     Use::Read, kNone, "-a= -l= --algorithm= --length="},
    {"base32 base64 basenc uuencode uudecode", Use::Read, kNone,
     "-w= --wrap= -o> --output-file>"},
    {"cut paste", Use::Read, kNone, "-b= -c= -d= -f= --bytes= --characters= --delimiter= "
     "--fields= --output-delimiter= --delimiters="},
    {"uniq", Use::InOut, kNone, "-f= -s= -w= --skip-fields= --skip-chars= --check-chars= "
     "--all-repeated? --group?"},
    {"comm", Use::Read, kNone, "--output-delimiter="},
    {"join", Use::Read, kNone, "-1= -2= -e= -j= -o= -t="},
    {"sort", Use::Read, kNone, "-o> --output> -k= --key= -t= --field-separator= -S= "
     "--buffer-size= -T= --temporary-directory= --files0-from< --parallel= --batch-size= "
     "--compress-program= --random-source< --sort= --debug --check? --unique"},
    {"tr", Use::None, kNone, ""},
    {"diff cmp sdiff diff3 colordiff", Use::Read, kNone,
     "-r* --recursive* -I= -x= -X< -L= -U= -C= -W= -o> -S= -i? --label= --exclude= "
     "--exclude-from< --ignore-matching-lines= --starting-file= --from-file< --to-file< "
     "--unified? --context? --width= --output> --line-format= --ignore-case "
     "--bytes= --ignore-initial="},
    {"grep egrep fgrep zgrep bzgrep xzgrep", Use::Read, kScriptFirst,
     "-e=! -f<! --regexp=! --file<! -r* -R* --recursive* --dereference-recursive* -A= -B= -C= "
     "-m= -d= -D= --include= --exclude= --exclude-dir= --exclude-from< --label= --color? "
     "--colour? --max-count= --after-context= --before-context= --context= --directories= "
     "--devices= --binary-files= --group-separator= --files-with-matches --files-without-match"},
    {"ag ack", Use::Read, kScriptFirst | kRecursive, "-A= -B= -C= -m= -G= -g="},
    {"rg ripgrep", Use::Read, kScriptFirst | kRecursive,
     "-e=! -f<! --regexp=! --file<! -g= --glob= --iglob= -t= -T= --type= --type-not= "
     "--type-add= -A= -B= -C= -m= -j= -M= -E= -d= --max-columns= --max-count= --max-depth= "
     "--ignore-file< --encoding= --pre= --pre-glob= --sort= --sortr= --colors= --color= "
     "--after-context= --before-context= --context= --threads= --max-filesize= "
     "--replace= -r= --path-separator= --field-match-separator= --context-separator="},
    {"awk gawk mawk nawk", Use::Read, kScriptFirst,
     "-f<! --file<! -e=! --source=! -v= --assign= -F= --field-separator= -i< --include< -l= "
     "--load= -E<! --exec<! -W="},
    {"sed gsed", Use::Read, kScriptFirst,
     "-e=! --expression=! -f<! --file<! -i?+ --in-place?+ -l= --line-length= -s --separate"},
    {"perl", Use::Read, kScriptFirst,
     "-e=! -E=! -i?+ -I? -M? -m? -x? -d? -D? -0# -l# -C? -F? -V?"},
    {"jq yq", Use::Read, kScriptFirst,
     "-f<! --from-file<! --arg= --argjson= --indent= -L= --tab --args --jsonargs"},
    {"xmllint tidy", Use::Read, kNone, "-o> --output> --xpath= --schema< --dtdvalid<"},

    // Converters, compressors and archivers.
    {"iconv", Use::Read, kNone, "-f= -t= -o> --from-code= --to-code= --output>"},
    {"pandoc", Use::Read, kNone, "-o> --output> -f= -t= --from= --to= -d< --defaults< "
     "-H< --include-in-header< -B< -A< --template< -M= --metadata= -V= --variable= "
     "--resource-path= --css= --filter= --lua-filter= --reference-doc< --data-dir= "
     "--extract-media= --bibliography< --csl<"},
    {"convert magick montage", Use::LastOut, kNone, ""},
    {"dos2unix unix2dos mac2unix unix2mac", Use::ReadWrite, kNone,
     "-c= --convmode= -n --newfile -o --oldfile"},
    {"gzip gunzip pigz bzip2 bunzip2 pbzip2 xz unxz lzma unlzma lzip zstd unzstd lz4 unlz4 "
     "brotli compress uncompress",
     Use::ReadWrite, kNone,
     "-S= --suffix= -o> --output> -D< --dict< -T= --threads= --memlimit= --format= -F="},
    {"unzip", Use::Read, kNone, "", Special::Unzip},
    {"7z 7za 7zr", Use::Guess, kNone, "", Special::SevenZip},
    {"zip", Use::Write, kNone, "", Special::Zip},
    {"xxd", Use::Read, kNone, "", Special::Xxd},
    {"tar bsdtar gtar", Use::Read, kNone, "", Special::Tar},

    // Writers.
    {"tee", Use::Write, kNone, "--output-error?"},
    {"truncate", Use::Write, kNone, "-s= --size= -r< --reference< -o --io-blocks -c --no-create"},
    {"touch", Use::Write, kNone, "-d= --date= -t= -r< --reference< --time="},
    {"shred", Use::Write, kNone, "-n= --iterations= -s= --size= --random-source< -u "
     "--remove? -z --zero -x --exact -f --force -v --verbose"},
    {"mkdir mkfifo mknod", Use::Write, kNone, "-m= --mode= -Z? --context?"},
    // chmod reads "-w" or "-rx" as a mode, not as options.
    {"chmod", Use::Write, kScriptFirst, "-R* --recursive* --reference<! -r! -w! -x! -X! -s! -t! "
     "-c -f -v --changes "
     "--silent --quiet --verbose --preserve-root --no-preserve-root"},
    {"chown chgrp", Use::Write, kScriptFirst, "-R* --recursive* --reference<! --from= -c -f -v "
     "-h -H -L -P --changes --silent --quiet --verbose --dereference --no-dereference "
     "--preserve-root --no-preserve-root"},
    // chattr reads "-i" as an attribute taken away, not as an option.
    {"chattr", Use::Write, kScriptFirst, "-R* -V -f -v= -p= -a! -A! -c! -C! -d! -D! -e! -E! "
     "-F! -i! -j! -m! -P! -s! -S! -t! -T! -u! -x!"},
    {"setfacl", Use::Write, kNone, "-R* --recursive* -m= -x= -M< -X< --modify= --remove= "
     "--set= --set-file< --modify-file< --remove-file<"},
    {"chflags", Use::Write, kScriptFirst, "-R*"},
    {"rename prename file-rename", Use::ReadWrite, kScriptFirst, "-e=! -E=! -f --force"},

    // Editors: what they open they may change.
    {"vi vim nvim gvim ex", Use::ReadWrite, kNone,
     "-c= --cmd= -S< -u< -U< -i< -T= -w> -W> -s< -o? -O? -p? -t= -q? --listen= "},
    {"emacs emacsclient", Use::ReadWrite, kNone,
     "--eval= -l< --load< -f= --funcall= -s= --socket-name= --alternate-editor= -L= "
     "--directory= --chdir="},
    {"nano pico micro joe jed ed ne kak hx helix mcedit code codium subl gedit kate mousepad",
     Use::ReadWrite, kNone,
     "--user-data-dir= --extensions-dir= --install-extension= --uninstall-extension= "
     "--locale= --profile= --goto --diff --wait --new-window --reuse-window --add --remove"},

    // Removers: the plain form of each is judged by the rules that name rm.
    {"rm", Use::Delete, kNone, "-r* -R* --recursive* --force --interactive? --one-file-system "
     "--no-preserve-root --preserve-root? --dir --verbose"},
    {"rmdir unlink", Use::Delete, kNone, ""},
    // Trash tools and rimraf take a folder away with all inside it.
    {"trash trash-put rimraf", Use::Delete, kRecursive, ""},

    // Copiers, linkers and file managers.
    {"cp mv ln link install", Use::Write, kNone, "", Special::Copy},
    {"scp rsync", Use::Send, kNone, "", Special::RemoteCopy},
    {"dd", Use::None, kNone, "", Special::Dd},

    // Network tools: their operands are addresses; the files are options' values.
    {"curl", Use::None, kNone, "", Special::Curl},
    {"wget", Use::None, kNone,
     "-O> --output-document> -o> --output-file> -a> --append-output> -i< --input-file< "
     "--post-file) --body-file) --load-cookies< --save-cookies> --certificate< "
     "--private-key= --ca-certificate< -P= --directory-prefix= --header= -U= --user-agent= "
     "--user= --password= -e= --execute= -t= --tries= -T= --timeout= -w= --wait= -Q= "
     "--quota= -l= --level= -A= --accept= -R= --reject= -D= --domains= --post-data= "
     "--method= --body-data= --referer= -B= --base="},
    {"ssh autossh mosh", Use::None, kNone,
     "-i= -F< -E> -o= -p= -l= -L= -R= -D= -J= -W= -b= -c= -e= -m= -O= -Q= -S= -w= -B= -I= "
     "-M="},
    {"sftp", Use::None, kNone,
     "-i= -F< -b< -o= -P= -s= -S= -B= -R= -D= -l= -c= -J= -X="},
    {"ssh-add", Use::None, kNone, "-t= -E= -s= -e= -S= -h= -H<"},
    {"ssh-copy-id", Use::None, kNone, "-i= -p= -o= -F< -t= -x"},
    {"ssh-keygen", Use::None, kNone, "", Special::SshKeygen},
    {"nc ncat netcat socat telnet ftp ping ping6 traceroute dig host nslookup whois", Use::None,
     kNone, "-i= -p= -s= -w= -e= -c= -q= -W= -x= -X= -T= -t= -m= -I= -g= -G= -o> "
     "--sh-exec= --exec= --output> --source= --source-port="},
    {"openssl", Use::Read, kScriptFirst | kSingleDash,
     "-in< -out> -key< -inkey< -signkey< -CAfile< -CApath= -cert< -certfile< -config< "
     "-passin= -passout= -pass= -k= -K= -kfile< -iv= -md= -cipher= -name= -subj= -days= "
     "-newkey= -keyform= -inform= -outform= -digest= -sigfile< -signature< -rand< "
     "-writerand> -keyout> -CAkey< -CA< -set_serial= -extfile< -extensions= -algorithm= "
     "-pkeyopt= -connect= -servername= -sign< -verify< -prverify< "
     "-S= -salt= -aes-256-cbc -e -d -a -A -base64 -noout -text -nodes -pbkdf2 -iter="},
    {"gpg gpg2", Use::Read, kNone,
     "-o> --output> -r= --recipient= -u= --local-user= --default-key= --homedir= -z= "
     "--passphrase= --passphrase-file< --trust-model= --keyserver= --recv-keys= "
     "--import --export --export-secret-keys --armor -a -e -d -s -c --batch --yes"},
    {"crontab", Use::None, kNone, "", Special::Crontab},
    // git names paths of its own choosing (add, rm, checkout …): each counts as read and
    // written; a -c value (core.sshCommand with a key) is a setting, not a file.
    {"git", Use::Guess, kNone, "-c= -C= --git-dir= --work-tree= --namespace= --exec-path? "
     "--config-env= --super-prefix="},
};
// clang-format on

Option parse_option(std::string_view word) {
  Option o;
  std::size_t end = word.size();
  while (end > 1 && std::string_view("=<>)?#*+!").find(word[end - 1]) != std::string_view::npos) {
    --end;
  }
  o.name = word.substr(0, end);
  for (char m : word.substr(end)) {
    switch (m) {
      case '=':
        o.takes_value = true;
        break;
      case '<':
        o.takes_value = true;
        o.value = Use::Read;
        break;
      case '>':
        o.takes_value = true;
        o.value = Use::Write;
        break;
      case ')':
        o.takes_value = true;
        o.value = Use::Send;
        break;
      case '?':
        o.takes_value = o.optional = true;
        break;
      case '#':
        o.takes_value = o.optional = o.digits = true;
        break;
      case '*':
        o.recursive = true;
        break;
      case '+':
        o.in_place = true;
        break;
      case '!':
        o.script = true;
        break;
      default:
        break;
    }
  }
  return o;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// A row's options are read from its text the first time a command of it is judged: most
// hook runs meet one or two programs, and reading every row would cost more than judging.
Program read_row(const Row& row) {
  Program p;
  p.operands = row.operands;
  p.script_first = (row.flags & kScriptFirst) != 0;
  p.recursive = (row.flags & kRecursive) != 0;
  p.single_dash_long = (row.flags & kSingleDash) != 0;
  p.special = row.special;
  for (std::string_view w : words(row.options)) p.options.push_back(parse_option(w));
  return p;
}

}  // namespace

const Program* find_program(std::string_view name) {
  // The names index the rows (the first row that names a program is its row).
  static const std::unordered_map<std::string_view, std::size_t> rows = [] {
    std::unordered_map<std::string_view, std::size_t> out;
    out.reserve(512);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      const std::string_view names = kRows[i].names;
      for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(' ', at), names.size());
        if (end > at) out.emplace(names.substr(at, end - at), i);
        at = end + 1;
      }
    }
    return out;
  }();
  static std::mutex mutex;
  static std::array<std::unique_ptr<const Program>, std::size(kRows)> read;
  const auto it = rows.find(name);
  if (it == rows.end()) return nullptr;
  std::lock_guard lock(mutex);
  std::unique_ptr<const Program>& row = read[it->second];
  if (!row) row = std::make_unique<const Program>(read_row(kRows[it->second]));
  return row.get();
}

const Option* find_option(const Program& program, std::string_view name, bool long_form) {
  const Option* prefix = nullptr;
  bool ambiguous = false;
  for (const Option& o : program.options) {
    if (o.name == name) return &o;
    if (long_form && name.size() > 2 && o.name.starts_with(name)) {
      ambiguous = ambiguous || prefix != nullptr;
      prefix = &o;
    }
  }
  return ambiguous ? nullptr : prefix;
}

std::vector<std::string_view> program_names() {
  std::vector<std::string_view> out;
  for (const Row& row : kRows) {
    for (std::string_view name : words(row.names)) out.push_back(name);
  }
  return out;
}

}  // namespace kestrove_core::paths::extract
