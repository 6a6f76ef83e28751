import type { Sample } from "../../formatters/frame/SampleButton";

// Credentials in these samples are placeholders: none is a real key or
// would parse as one.
const s = (badge: string, name: string, content: string): Sample => ({ name, badge, content });

export const SHELL_SAMPLES: readonly Sample[] = [
  s(
    "Shell script",
    "Simple Script",
    `#!/bin/bash
# Back up a folder into a dated archive
set -euo pipefail
src="\${1:-$HOME/projects}"
dest="/tmp/backups"
mkdir -p "$dest"
stamp=$(date +%Y%m%d-%H%M%S)
if [ -d "$src" ]; then
tar -czf "$dest/backup-$stamp.tar.gz" -C "$src" .
echo "Saved $dest/backup-$stamp.tar.gz"
else
echo "No such folder: $src" >&2
exit 1
fi
`,
  ),
  s(
    "Shell script",
    "AWS Script",
    `#!/usr/bin/env bash
set -euo pipefail
BUCKET="example-app-artifacts"
REGION="\${AWS_REGION:-eu-west-1}"
upload() {
local file="$1"
aws s3 cp "$file" "s3://$BUCKET/releases/$(basename "$file")" --region "$REGION"
}
for f in dist/*.tar.gz; do
upload "$f" && echo "uploaded $f"
done
aws cloudfront create-invalidation --distribution-id EXAMPLEDISTRIBUTION --paths "/releases/*" | jq -r '.Invalidation.Id'
`,
  ),
  s(
    "Shell script",
    "Messy script",
    `#!/bin/bash
function greet(){
  name=$1;echo "Hello, $name"
    }
for i in 1 2 3;do echo $i;done
case "$1" in
start) echo starting;;
stop)   echo stopping ;;
*) echo "usage: $0 start|stop";;
esac
if [ -f /etc/os-release ];then . /etc/os-release;echo $NAME;fi
`,
  ),
  s(
    "Shell script",
    "Simplify option (-s)",
    `#!/bin/bash
# Turn on Simplify in Options to drop the redundant syntax
if [[ "$a" == "b" ]]; then echo "\${x}"; fi
y=$((  $x + 1 ))
echo "$( echo "nested" )"
`,
  ),
  s(
    "Shell dialects",
    "Bashisms in #!/bin/sh",
    `#!/bin/sh
# Arrays and [[ ]] are not POSIX: choose Bash in Options to accept them
items=(alpha beta gamma)
for item in "\${items[@]}"; do
  if [[ $item == b* ]]; then echo "$item"; fi
done
`,
  ),
  s(
    "Shell dialects",
    "Zsh script",
    `#!/usr/bin/env zsh
# Zsh: parameter flags and globbing
typeset -A colors
colors=(red '#f00' green '#0f0')
for name in \${(k)colors}; do
print -r -- "$name => \${colors[$name]}"
done
files=(*.txt(N))
echo \${#files}
`,
  ),
  s(
    "Dockerfile",
    "Simple Dockerfile",
    `from node:18-alpine
workdir /app
COPY package*.json ./
run npm ci --omit=dev
COPY . .
EXPOSE 3000
user node
CMD ["node", "server.js"]
`,
  ),
  s(
    "Dockerfile",
    "Multi-stage Build",
    `FROM golang:1.22 AS build
WORKDIR /src
COPY go.mod go.sum ./
RUN --mount=type=cache,target=/root/go/pkg/mod go mod download
COPY . .
RUN CGO_ENABLED=0 go build -o /out/app ./cmd/app && \\
    strip /out/app


FROM gcr.io/distroless/static
COPY --from=build /out/app /app
ENTRYPOINT ["/app"]
`,
  ),
  s(
    ".env file",
    "Simple .env",
    `# Application
APP_NAME=example-app
APP_ENV=development
APP_PORT=8080
# Database
DB_HOST=localhost
DB_PORT=5432
DB_USER=app
DB_PASSWORD=example-password-not-real
`,
  ),
  s(
    ".env file",
    "Inline Comments",
    `API_URL=https://api.example.com/v1   # the public API
THEME_COLOR=#1e90ff
GREETING='Hello # not a comment'
TIMEOUT=  30  # seconds
`,
  ),
  s(
    ".env file",
    "Multiline Values",
    `# A placeholder key: not a real key and not parseable as one
PRIVATE_KEY="-----BEGIN PRIVATE KEY-----
THIS-IS-A-PLACEHOLDER-NOT-A-REAL-KEY
-----END PRIVATE KEY-----"
NEXT_VAR=value
CERT_NOTE='first line
second line'
`,
  ),
  s(
    ".env file",
    "AWS .env",
    `# AWS credentials (placeholders)
AWS_ACCESS_KEY_ID=EXAMPLE-ACCESS-KEY-ID
AWS_SECRET_ACCESS_KEY=example-secret-access-key-not-real
AWS_REGION=eu-west-1
# S3
S3_BUCKET=example-app-uploads
S3_PREFIX=uploads/
`,
  ),
  s(
    "Properties file",
    "Java Properties",
    `app.name=Example App
app.version=1.4.2
server.port=8080
server.address=0.0.0.0
logging.level.root=INFO
`,
  ),
  s(
    "Properties file",
    "Properties with Comments",
    `# Server settings
server.port=8080
server.ssl.enabled=false
# Database
spring.datasource.url=jdbc:postgresql://localhost:5432/app
spring.datasource.username=app
! Legacy style comment
legacy.flag=true
`,
  ),
  s(
    "Properties file",
    "Application Properties",
    `spring.application.name=orders
# Messaging
spring.kafka.bootstrap-servers=localhost:9092
spring.kafka.consumer.group-id=orders
# Cache
spring.cache.type=redis
spring.data.redis.host=localhost
`,
  ),
  s(
    "Syntax errors",
    "Missing fi",
    `#!/bin/bash
if [ -z "$1" ]; then
  echo "missing argument"
`,
  ),
  s(
    "Syntax errors",
    "Unclosed quote",
    `#!/bin/bash
echo "hello
echo done
`,
  ),
  s(
    "Syntax errors",
    "for without do",
    `#!/bin/bash
for i in 1 2 3
  echo $i
done
`,
  ),
  s(
    "Syntax errors",
    "Unclosed ${",
    `#!/bin/bash
echo "\${HOME"
`,
  ),
  s(
    "Syntax errors",
    "Invalid RUN",
    `FROM debian:12
RUN apt-get update && \\
    if [ -n "$X" ]; then apt-get install -y curl
CMD ["bash"]
`,
  ),
];
